// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

import {ActionHash, Auth, Call} from "./ActionHash.sol";
import {OneTimeSig} from "./OneTimeSig.sol";

/// @title Tavu account
/// @notice A smart-contract account controlled by hash-based one-time keys: 1,024 Winternitz keys
/// under one Merkle root. Every owner action arrives with one signature of its digest; the
/// account checks it against the root and public seed it holds, takes the nonce and the key as
/// used, and only then acts. Three guardians can move a lost account to a new tree after a
/// seven-day wait that any signed action stops; agents spend within allowances the owner granted.
/// @dev Deployed as EIP-1167 minimal proxies by TavuFactory, which initializes each in the same
/// transaction. Every relay function checks, then records (nonce, key, recovery), then calls out.
contract TavuAccount {
    /// @notice How long a recovery started by two guardians waits before they can finish it.
    uint256 public constant RECOVERY_DELAY = 7 days;

    /// @dev The implementation itself is never an account: its root is set to a value no tree has.
    bytes32 private constant LOCKED = bytes32(uint256(1));

    struct Allowance {
        uint256 dailyCap;
        uint256 endTime;
        uint256 day;
        uint256 spent;
        address[] payees;
    }

    /// @notice An allowance as the views report it; `spentToday` counts the current UTC day only.
    struct AllowanceView {
        address agent;
        address token;
        uint256 dailyCap;
        uint256 endTime;
        uint256 spentToday;
        address[] payees;
    }

    struct Pair {
        address agent;
        address token;
    }

    struct Recovery {
        bytes32 newRoot;
        bytes32 newPubSeed;
        uint64 startedAt;
        // Bit i is set when guardian i supports the proposal.
        uint8 votes;
    }

    /// @notice The root of the key tree the account trusts now.
    bytes32 public root;
    /// @notice The public seed of that tree.
    bytes32 public pubSeed;
    /// @notice The nonce the next signed action must carry.
    uint256 public nonce;
    /// @notice The first key of the current tree not yet used on the chain.
    uint256 public nextLeaf;

    address[3] private _guardians;
    Recovery private _recovery;
    mapping(bytes32 => Allowance) private _allowances;
    Pair[] private _pairs;
    // 1 + the pair's position in _pairs; 0 when the pair holds no allowance.
    mapping(bytes32 => uint256) private _pairSlot;

    event Initialized(bytes32 root, bytes32 pubSeed);
    event Authorized(uint256 indexed nonce, uint256 leaf, bytes32 digest);
    event RootRotated(bytes32 newRoot, bytes32 newPubSeed);
    event GuardiansSet(address[3] guardians);
    event AllowanceGranted(address indexed agent, address indexed token, uint256 dailyCap, uint256 endTime, address[] payees);
    event AllowanceRevoked(address indexed agent, address indexed token);
    event AllowanceSpent(address indexed agent, address indexed token, address to, uint256 amount);
    event RecoveryProposed(address indexed guardian, bytes32 newRoot, bytes32 newPubSeed);
    event RecoveryStarted(bytes32 newRoot, bytes32 newPubSeed, uint256 readyAt);
    event RecoveryCancelled();
    event RecoveryFinished(bytes32 newRoot, bytes32 newPubSeed);

    error AlreadyInitialized();
    error ZeroRoot();
    error Expired(uint256 deadline, uint256 timestamp);
    error LeafOutOfRange(uint256 leaf);
    error LeafAlreadyUsed(uint256 nextLeaf, uint256 leaf);
    error InvalidSignature(uint256 nonce, uint256 leaf);
    error CallFailed(uint256 index, bytes reason);
    error CallStarved(uint256 index, uint256 gasLimit);
    error GasLimitExceeded(uint256 gasLimit);
    error RootUnchanged(bytes32 root);
    error BadGuardians(address g0, address g1, address g2);
    error NotGuardian(address caller);
    error RecoveryUnderWay(bytes32 newRoot, bytes32 newPubSeed);
    error AlreadySupported(address guardian);
    error NoRecovery();
    error RecoveryNotReady(uint256 readyAt, uint256 timestamp);
    error NoAllowance(address agent, address token);
    error AllowanceEnded(uint256 endTime, uint256 timestamp);
    error NotPayee(address to);
    error OverDailyCap(uint256 dailyCap, uint256 spentToday, uint256 amount);
    error TransferFailed(address token, address to, uint256 amount);

    constructor() {
        root = LOCKED;
    }

    /// @notice Takes ether sent to the account.
    receive() external payable {}

    /// @notice Sets the first key tree of a fresh account.
    /// @dev Called by the factory in the transaction that creates the proxy, so nobody can get
    /// in between; afterwards the root is never zero again and this always reverts.
    /// @param root_ the root of the account's first tree
    /// @param pubSeed_ its public seed
    function initialize(bytes32 root_, bytes32 pubSeed_) external {
        if (root != bytes32(0)) revert AlreadyInitialized();
        if (root_ == bytes32(0)) revert ZeroRoot();
        root = root_;
        pubSeed = pubSeed_;
        emit Initialized(root_, pubSeed_);
    }

    // ---------------------------------------------------------------- signed actions

    /// @notice Makes one call from the account, signed by the owner.
    /// @dev The call gets at most `gasLimit` gas; if it fails, or ran short of that gas because the
    /// relayer sent too little, the whole relay reverts and neither the nonce nor the key is used.
    /// @param target the address called
    /// @param value the ether sent with the call, in wei
    /// @param data the call data
    /// @param gasLimit the most gas the call may use
    /// @param deadline the last second (since 1970 UTC) at which the signature counts
    /// @param auth the one-time signature of the action
    function execute(
        address target,
        uint256 value,
        bytes calldata data,
        uint256 gasLimit,
        uint256 deadline,
        Auth calldata auth
    ) external {
        _authorize(
            ActionHash.EXECUTE_TYPEHASH, ActionHash.executePayload(target, value, data, gasLimit), deadline, auth
        );
        _call(0, target, value, data, gasLimit);
    }

    /// @notice Makes several calls from the account, all or nothing, signed by the owner.
    /// @dev The calls share one gas budget: each gets what the earlier ones left of `gasLimit`.
    /// @param calls the calls, in order
    /// @param gasLimit the most gas the calls may use together
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function executeBatch(Call[] calldata calls, uint256 gasLimit, uint256 deadline, Auth calldata auth) external {
        _authorize(ActionHash.BATCH_TYPEHASH, ActionHash.batchPayload(calls, gasLimit), deadline, auth);
        uint256 start = gasleft();
        for (uint256 i = 0; i < calls.length; ++i) {
            uint256 used = start - gasleft();
            if (used >= gasLimit) revert GasLimitExceeded(gasLimit);
            _call(i, calls[i].target, calls[i].value, calls[i].data, gasLimit - used);
        }
    }

    /// @notice Moves the account to a new key tree, signed with a key of the current one.
    /// @dev The new tree starts at key 0; the nonce goes on.
    /// @param newRoot the new tree's root
    /// @param newPubSeed the new tree's public seed
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function rotateRoot(bytes32 newRoot, bytes32 newPubSeed, uint256 deadline, Auth calldata auth) external {
        _checkNewRoot(newRoot);
        _authorize(ActionHash.ROTATE_TYPEHASH, ActionHash.rotatePayload(newRoot, newPubSeed), deadline, auth);
        _moveTo(newRoot, newPubSeed);
    }

    /// @notice Sets the three recovery guardians; three zero addresses turn guardians off.
    /// @param guardians_ three different non-zero addresses, or three zero addresses
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function setGuardians(address[3] calldata guardians_, uint256 deadline, Auth calldata auth) external {
        (address g0, address g1, address g2) = (guardians_[0], guardians_[1], guardians_[2]);
        bool off = g0 == address(0) && g1 == address(0) && g2 == address(0);
        bool distinct = g0 != address(0) && g1 != address(0) && g2 != address(0) && g0 != g1 && g0 != g2 && g1 != g2;
        if (!off && !distinct) revert BadGuardians(g0, g1, g2);
        _authorize(ActionHash.GUARDIANS_TYPEHASH, ActionHash.guardiansPayload(guardians_), deadline, auth);
        _guardians = guardians_;
        emit GuardiansSet(guardians_);
    }

    /// @notice Lets an agent address spend ether or a token from the account within a daily cap,
    /// until an end time, only to the listed payees.
    /// @dev Replaces an earlier allowance of the same agent and token; what the agent spent today
    /// still counts against the new cap.
    /// @param agent the address that may spend
    /// @param token the token, or the zero address for ether
    /// @param dailyCap the most the agent may spend in one UTC day, in the token's base units
    /// @param endTime the last second at which the agent may spend
    /// @param payees the only addresses the agent may pay
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function grantAllowance(
        address agent,
        address token,
        uint256 dailyCap,
        uint256 endTime,
        address[] calldata payees,
        uint256 deadline,
        Auth calldata auth
    ) external {
        _authorize(
            ActionHash.GRANT_TYPEHASH,
            ActionHash.grantPayload(agent, token, dailyCap, endTime, payees),
            deadline,
            auth
        );
        bytes32 key = _pairKey(agent, token);
        if (_pairSlot[key] == 0) {
            _pairs.push(Pair(agent, token));
            _pairSlot[key] = _pairs.length;
        }
        Allowance storage a = _allowances[key];
        a.dailyCap = dailyCap;
        a.endTime = endTime;
        a.payees = payees;
        emit AllowanceGranted(agent, token, dailyCap, endTime, payees);
    }

    /// @notice Stops an agent's allowance for one token (or ether).
    /// @dev Revoking a pair that holds no allowance changes nothing but still uses the signature.
    /// @param agent the agent
    /// @param token the token, or the zero address for ether
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function revokeAllowance(address agent, address token, uint256 deadline, Auth calldata auth) external {
        _authorize(ActionHash.REVOKE_TYPEHASH, ActionHash.revokePayload(agent, token), deadline, auth);
        bytes32 key = _pairKey(agent, token);
        uint256 slot = _pairSlot[key];
        if (slot == 0) return;
        Pair memory last = _pairs[_pairs.length - 1];
        _pairs[slot - 1] = last;
        _pairSlot[_pairKey(last.agent, last.token)] = slot;
        _pairs.pop();
        delete _pairSlot[key];
        delete _allowances[key];
        emit AllowanceRevoked(agent, token);
    }

    /// @notice Stops a guardian recovery under way. Any other signed action stops it too.
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function cancelRecovery(uint256 deadline, Auth calldata auth) external {
        _authorize(ActionHash.CANCEL_TYPEHASH, ActionHash.cancelPayload(), deadline, auth);
    }

    // ---------------------------------------------------------------- guardians and agents

    /// @notice A guardian proposes or supports a recovery to a new key tree; when a second
    /// guardian supports the same tree, the seven-day wait starts.
    /// @dev A proposal for another tree replaces one that has not started; a started recovery
    /// only ends by being finished or by any signed action of the owner.
    /// @param newRoot the root of the tree to move to
    /// @param newPubSeed its public seed
    function startRecovery(bytes32 newRoot, bytes32 newPubSeed) external {
        uint8 vote = uint8(1 << _guardianIndex(msg.sender));
        _checkNewRoot(newRoot);
        Recovery memory r = _recovery;
        if (r.startedAt != 0) revert RecoveryUnderWay(r.newRoot, r.newPubSeed);
        if (r.votes == 0 || r.newRoot != newRoot || r.newPubSeed != newPubSeed) {
            _recovery = Recovery(newRoot, newPubSeed, 0, vote);
            emit RecoveryProposed(msg.sender, newRoot, newPubSeed);
            return;
        }
        if (r.votes & vote != 0) revert AlreadySupported(msg.sender);
        _recovery.votes = r.votes | vote;
        _recovery.startedAt = uint64(block.timestamp);
        emit RecoveryProposed(msg.sender, newRoot, newPubSeed);
        emit RecoveryStarted(newRoot, newPubSeed, block.timestamp + RECOVERY_DELAY);
    }

    /// @notice A guardian finishes a recovery once its seven-day wait is over: the account moves
    /// to the recovered tree, starting at key 0.
    function finishRecovery() external {
        _guardianIndex(msg.sender);
        Recovery memory r = _recovery;
        if (r.startedAt == 0) revert NoRecovery();
        uint256 readyAt = uint256(r.startedAt) + RECOVERY_DELAY;
        if (block.timestamp < readyAt) revert RecoveryNotReady(readyAt, block.timestamp);
        delete _recovery;
        _moveTo(r.newRoot, r.newPubSeed);
        emit RecoveryFinished(r.newRoot, r.newPubSeed);
    }

    /// @notice An agent pays one of its payees from the account, within its allowance.
    /// @param token the token, or the zero address for ether
    /// @param to the payee
    /// @param amount in the token's base units (wei for ether)
    function spend(address token, address to, uint256 amount) external {
        bytes32 key = _pairKey(msg.sender, token);
        if (_pairSlot[key] == 0) revert NoAllowance(msg.sender, token);
        Allowance storage a = _allowances[key];
        if (block.timestamp > a.endTime) revert AllowanceEnded(a.endTime, block.timestamp);
        if (!_contains(a.payees, to)) revert NotPayee(to);
        uint256 today = block.timestamp / 1 days;
        uint256 spent = a.day == today ? a.spent : 0;
        // A cap lowered by a new grant can already lie below what was spent today.
        if (spent > a.dailyCap || amount > a.dailyCap - spent) revert OverDailyCap(a.dailyCap, spent, amount);
        a.day = today;
        a.spent = spent + amount;
        emit AllowanceSpent(msg.sender, token, to, amount);
        if (token == address(0)) {
            (bool ok,) = to.call{value: amount}("");
            if (!ok) revert TransferFailed(token, to, amount);
        } else {
            _transferToken(token, to, amount);
        }
    }

    // ---------------------------------------------------------------- views

    /// @notice The three guardians; three zero addresses when guardians are off.
    function guardians() external view returns (address[3] memory) {
        return _guardians;
    }

    /// @notice The recovery proposed or under way: its tree, when it started (0 while only one
    /// guardian supports it) and the bit mask of the guardians supporting it; all zero when none.
    function recovery()
        external
        view
        returns (bytes32 newRoot, bytes32 newPubSeed, uint256 startedAt, uint256 votes)
    {
        Recovery memory r = _recovery;
        return (r.newRoot, r.newPubSeed, r.startedAt, r.votes);
    }

    /// @notice Every allowance in force or ended but not revoked, in no promised order.
    function allowances() external view returns (AllowanceView[] memory list) {
        list = new AllowanceView[](_pairs.length);
        uint256 today = block.timestamp / 1 days;
        for (uint256 i = 0; i < list.length; ++i) {
            Pair memory p = _pairs[i];
            Allowance storage a = _allowances[_pairKey(p.agent, p.token)];
            list[i] = AllowanceView(p.agent, p.token, a.dailyCap, a.endTime, a.day == today ? a.spent : 0, a.payees);
        }
    }

    // ---------------------------------------------------------------- internals

    /// @dev Checks the deadline, the key and the signature of an action for the current nonce,
    /// then takes the nonce and every key up to this one as used and stops any recovery.
    function _authorize(bytes32 typehash, bytes32 payload, uint256 deadline, Auth calldata auth) private {
        if (block.timestamp > deadline) revert Expired(deadline, block.timestamp);
        uint256 leaf = auth.leaf;
        if (leaf >= OneTimeSig.LEAVES) revert LeafOutOfRange(leaf);
        if (leaf < nextLeaf) revert LeafAlreadyUsed(nextLeaf, leaf);
        bytes32 trusted = root;
        uint256 n = nonce;
        bytes32 d = ActionHash.digest(
            typehash, ActionHash.domainSeparator(block.chainid, address(this), trusted), n, deadline, leaf, payload
        );
        bytes32 node = OneTimeSig.leafFromSig(d, auth.sig, pubSeed, leaf);
        if (OneTimeSig.rootFromPath(node, leaf, auth.path) != trusted) revert InvalidSignature(n, leaf);

        nonce = n + 1;
        nextLeaf = leaf + 1;
        emit Authorized(n, leaf, d);
        if (_recovery.votes != 0) {
            delete _recovery;
            emit RecoveryCancelled();
        }
    }

    function _call(uint256 index, address target, uint256 value, bytes calldata data, uint256 gasLimit) private {
        (bool ok, bytes memory reason) = target.call{value: value, gas: gasLimit}(data);
        // Sent too little gas, the call gets only 63/64 of what is left (EIP-150) and this frame
        // keeps less than gasLimit / 63: the signed limit was not honoured, so nothing counts.
        if (gasleft() <= gasLimit / 63) revert CallStarved(index, gasLimit);
        if (!ok) revert CallFailed(index, reason);
    }

    function _moveTo(bytes32 newRoot, bytes32 newPubSeed) private {
        root = newRoot;
        pubSeed = newPubSeed;
        nextLeaf = 0;
        emit RootRotated(newRoot, newPubSeed);
    }

    /// @dev Moving to the tree in use would start its keys at 0 again.
    function _checkNewRoot(bytes32 newRoot) private view {
        if (newRoot == bytes32(0)) revert ZeroRoot();
        if (newRoot == root) revert RootUnchanged(newRoot);
    }

    function _guardianIndex(address who) private view returns (uint256) {
        if (who != address(0)) {
            for (uint256 i = 0; i < 3; ++i) {
                if (_guardians[i] == who) return i;
            }
        }
        revert NotGuardian(who);
    }

    function _transferToken(address token, address to, uint256 amount) private {
        if (token.code.length == 0) revert TransferFailed(token, to, amount);
        (bool ok, bytes memory ret) = token.call(abi.encodeWithSelector(0xa9059cbb, to, amount));
        // Tokens that return nothing succeed by not reverting; the others must return true.
        if (!ok || (ret.length != 0 && (ret.length != 32 || abi.decode(ret, (uint256)) != 1))) {
            revert TransferFailed(token, to, amount);
        }
    }

    function _pairKey(address agent, address token) private pure returns (bytes32) {
        return keccak256(abi.encode(agent, token));
    }

    function _contains(address[] storage list, address who) private view returns (bool) {
        for (uint256 i = 0; i < list.length; ++i) {
            if (list[i] == who) return true;
        }
        return false;
    }
}
