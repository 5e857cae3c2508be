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
/// Four rules keep a key tree's one-time keys one-time: a key is accepted only above the last one
/// used; key 1023 only moves the account to a new tree, so a tree can always be left; a root the
/// account ever trusted is never trusted again, since its used keys are public on the chain; and
/// a signed call is made only with the gas it was signed for, so a relayer cannot spend the key on
/// a call that ran short.
contract TavuAccount {
    /// @notice How long a recovery started by two guardians waits before they can finish it.
    uint256 public constant RECOVERY_DELAY = 7 days;

    /// @notice The last key of every tree, accepted only by `rotateRoot`.
    uint256 public constant ROTATION_KEY = OneTimeSig.LEAVES - 1;

    /// @notice The most octets of a failed call's return data that its revert passes on.
    uint256 public constant MAX_REASON = 512;

    /// @dev The most a call instruction charges before it hands gas to the callee: a cold
    /// account (2,600), and with ether sent, the transfer (9,000) and a new account (25,000).
    uint256 private constant CALL_COST = 2_600;
    uint256 private constant VALUE_CALL_COST = 2_600 + 9_000 + 25_000;
    /// @dev What a relay needs after a call to finish: a failure's reason copied (at most
    /// MAX_REASON octets) and reverted, or a return; with room to spare.
    uint256 private constant AFTER_CALL = 5_000;

    /// @dev The implementation itself is never an account: its root is set to a value no tree has.
    bytes32 private constant LOCKED = bytes32(uint256(1));

    /// @dev The implementation's own address, to tell a call to it from a call to an account.
    address private immutable _self = address(this);

    /// @notice The kinds of signed action, as the `Authorized` event names them.
    enum ActionKind {
        Execute,
        Batch,
        Rotate,
        Guardians,
        Grant,
        Revoke,
        Cancel
    }

    /// @dev Everything a relay reads and writes besides the tree, in one storage slot.
    struct State {
        uint64 nonce;
        uint16 nextLeaf;
        // Guardians' votes and a started recovery count only in the round they were made in; a
        // signed action or a finished recovery opens the next round.
        uint64 round;
        // Some guardian voted in this round, so the next signed action opens a new one.
        bool pending;
        // Set once initialized: the slot is never zero again, so each relay's write costs
        // 2,900 gas and the first does not cost 20,000.
        bool live;
    }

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
    }

    /// @notice The root of the key tree the account trusts now.
    bytes32 public root;
    /// @notice The public seed of that tree.
    bytes32 public pubSeed;

    State private _state;
    address[3] private _guardians;
    // Every root the account has trusted, the current one among them.
    mapping(bytes32 => bool) private _trusted;
    // round => guardian => the proposal it supports (proposalOf), zero for none.
    mapping(uint256 => mapping(address => bytes32)) private _support;
    // round => the recovery two guardians started in it.
    mapping(uint256 => Recovery) private _recoveries;
    mapping(bytes32 => Allowance) private _allowances;
    Pair[] private _pairs;
    // 1 + the pair's position in _pairs; 0 when the pair holds no allowance.
    mapping(bytes32 => uint256) private _pairSlot;

    /// @notice The account was set up with its first key tree.
    /// @param root the tree's root
    /// @param pubSeed the tree's public seed
    event Initialized(bytes32 root, bytes32 pubSeed);
    /// @notice One for every relay the account accepted: which kind of action, the nonce it took
    /// and the key that signed it, with the digest signed.
    event Authorized(ActionKind indexed kind, uint256 indexed nonce, uint256 leaf, bytes32 digest);
    /// @notice The account trusts a new key tree from now on, starting at its key 0: by a signed
    /// rotation or a finished recovery.
    /// @param newRoot the new tree's root
    /// @param newPubSeed the new tree's public seed
    event RootRotated(bytes32 newRoot, bytes32 newPubSeed);
    /// @notice The owner set the three recovery guardians; three zero addresses turn them off.
    /// @param guardians the guardians, in the order `guardians()` gives them
    event GuardiansSet(address[3] guardians);
    /// @notice The owner let `agent` spend `token` (the zero address for ether) up to `dailyCap`
    /// a UTC day until `endTime`, only to `payees`; it replaces the pair's earlier allowance.
    event AllowanceGranted(address indexed agent, address indexed token, uint256 dailyCap, uint256 endTime, address[] payees);
    /// @notice The owner ended the allowance of `agent` for `token`.
    event AllowanceRevoked(address indexed agent, address indexed token);
    /// @notice An agent paid `amount` of `token` (the zero address for ether) to its payee `to`.
    event AllowanceSpent(address indexed agent, address indexed token, address to, uint256 amount);
    /// @notice A guardian supports a recovery to a tree; it replaces that guardian's earlier vote.
    event RecoveryProposed(address indexed guardian, bytes32 newRoot, bytes32 newPubSeed);
    /// @notice Two guardians support the same tree: the seven-day wait started, and a guardian can
    /// finish the recovery from `readyAt` (seconds since 1970 UTC) unless the owner signs first.
    event RecoveryStarted(bytes32 newRoot, bytes32 newPubSeed, uint256 readyAt);
    /// @notice A signed action of the owner cleared the guardians' votes and any recovery.
    event RecoveryCancelled();
    /// @notice A guardian finished a recovery: the account moved to the recovered tree, with
    /// `RootRotated` beside this event.
    event RecoveryFinished(bytes32 newRoot, bytes32 newPubSeed);

    /// @dev The account was initialized already, or this is the implementation.
    error AlreadyInitialized();
    /// @dev A tree root must not be zero.
    error ZeroRoot();
    /// @dev The signature's deadline passed.
    error Expired(uint256 deadline, uint256 timestamp);
    /// @dev A tree has keys 0 to 1023 only.
    error LeafOutOfRange(uint256 leaf);
    /// @dev The key, or a later one of the same tree, was used already.
    error LeafAlreadyUsed(uint256 nextLeaf, uint256 leaf);
    /// @dev Key 1023 signs only a move to a new tree.
    error KeyReservedForRotation(uint256 leaf);
    /// @dev The signature is not one of the current tree's keys over this action and nonce.
    error InvalidSignature(uint256 nonce, uint256 leaf);
    /// @dev Call `index` of the action reverted; `reason` is the start of its return data.
    error CallFailed(uint256 index, bytes reason);
    /// @dev The relay holds too little gas to give call `index` its signed `gasLimit` and still
    /// finish; nothing was called and nothing recorded.
    error InsufficientGasForCall(uint256 index, uint256 gasLimit);
    /// @dev The batch's calls used up its signed gas before call `index`.
    error GasLimitExceeded(uint256 index, uint256 gasLimit);
    /// @dev The signed gas is more than a block of this chain holds, so no relay can carry it.
    error GasLimitAboveBlock(uint256 gasLimit, uint256 blockGasLimit);
    /// @dev The account trusted this root before (it may be the current one): its keys may have
    /// been used, and their signatures are public.
    error RootAlreadyTrusted(bytes32 root);
    /// @dev Guardians are three different non-zero addresses, or three zero addresses.
    error BadGuardians(address g0, address g1, address g2);
    /// @dev The caller is not one of the account's guardians.
    error NotGuardian(address caller);
    /// @dev Two guardians started a recovery already; it ends by being finished or cancelled.
    error RecoveryUnderWay(bytes32 newRoot, bytes32 newPubSeed);
    /// @dev The guardian supports this very recovery already.
    error AlreadySupported(address guardian);
    /// @dev No recovery was started.
    error NoRecovery();
    /// @dev The recovery's seven days are not over.
    error RecoveryNotReady(uint256 readyAt, uint256 timestamp);
    /// @dev The agent holds no allowance for this token.
    error NoAllowance(address agent, address token);
    /// @dev The allowance ended.
    error AllowanceEnded(uint256 endTime, uint256 timestamp);
    /// @dev The payee is not on the allowance's list.
    error NotPayee(address to);
    /// @dev The amount would take the agent past its cap for the day.
    error OverDailyCap(uint256 dailyCap, uint256 spentToday, uint256 amount);
    /// @dev The ether or token transfer failed.
    error TransferFailed(address token, address to, uint256 amount);
    /// @dev Ether and tokens go to an account, never to the implementation, where they would stay.
    error NotAnAccount();

    constructor() {
        root = LOCKED;
    }

    /// @notice Takes ether sent to the account; the implementation refuses it.
    receive() external payable {
        _checkAccount();
    }

    /// @notice Sets the first key tree of a fresh account.
    /// @dev Called by the factory in the transaction that creates the proxy, so nobody can get
    /// in between; afterwards the root is never zero again and this always reverts.
    /// @param root_ the root of the account's first tree
    /// @param pubSeed_ its public seed
    function initialize(bytes32 root_, bytes32 pubSeed_) external {
        if (root != bytes32(0)) revert AlreadyInitialized();
        if (root_ == bytes32(0)) revert ZeroRoot();
        _state.live = true;
        _install(root_, pubSeed_);
        emit Initialized(root_, pubSeed_);
    }

    // ---------------------------------------------------------------- signed actions

    /// @notice Makes one call from the account, signed by the owner.
    /// @dev The call gets exactly `gasLimit` gas: the relay reverts before making it when too
    /// little gas is left to hand on that much under the 63/64 rule and still finish, so a relayer
    /// cannot make a callee that survives running short (a try/catch, a best-effort hook) succeed
    /// on less. If the call fails, the whole relay reverts and neither the nonce nor the key is used.
    /// @param target the address called
    /// @param value the ether sent with the call, in wei
    /// @param data the call data
    /// @param gasLimit the gas the call gets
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
        _checkGasFitsBlock(gasLimit);
        _authorize(
            ActionKind.Execute,
            ActionHash.EXECUTE_TYPEHASH,
            ActionHash.executePayload(target, value, data, gasLimit),
            deadline,
            auth
        );
        _call(0, target, value, data, gasLimit);
    }

    /// @notice Makes several calls from the account, all or nothing, signed by the owner.
    /// @dev The calls share one gas budget: each gets whole what the earlier ones left of
    /// `gasLimit`, under the same rule as `execute`. So a batch does not promise each call a
    /// part of its own: if the chain changes between signing and relaying so that an earlier call
    /// costs more, a later one gets less, and a callee that survives running short (a try/catch,
    /// a best-effort hook) can then succeed on less than it needed, with the nonce and the key
    /// used. An action that needs a call to have a given gas is signed as an `execute`.
    /// @param calls the calls, in order
    /// @param gasLimit the most gas the calls may use together
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function executeBatch(Call[] calldata calls, uint256 gasLimit, uint256 deadline, Auth calldata auth) external {
        _checkGasFitsBlock(gasLimit);
        _authorize(ActionKind.Batch, ActionHash.BATCH_TYPEHASH, ActionHash.batchPayload(calls, gasLimit), deadline, auth);
        uint256 start = gasleft();
        for (uint256 i = 0; i < calls.length; ++i) {
            uint256 used = start - gasleft();
            if (used >= gasLimit) revert GasLimitExceeded(i, gasLimit);
            _call(i, calls[i].target, calls[i].value, calls[i].data, gasLimit - used);
        }
    }

    /// @notice Moves the account to a new key tree, signed with a key of the current one. This is
    /// the only action key 1023 signs.
    /// @dev The new tree starts at key 0; the nonce goes on. A tree the account trusted before is
    /// refused.
    /// @param newRoot the new tree's root
    /// @param newPubSeed the new tree's public seed
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function rotateRoot(bytes32 newRoot, bytes32 newPubSeed, uint256 deadline, Auth calldata auth) external {
        _checkNewRoot(newRoot);
        _authorize(
            ActionKind.Rotate, ActionHash.ROTATE_TYPEHASH, ActionHash.rotatePayload(newRoot, newPubSeed), deadline, auth
        );
        _install(newRoot, newPubSeed);
        emit RootRotated(newRoot, newPubSeed);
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
        _authorize(
            ActionKind.Guardians, ActionHash.GUARDIANS_TYPEHASH, ActionHash.guardiansPayload(guardians_), deadline, auth
        );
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
            ActionKind.Grant,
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
        _authorize(ActionKind.Revoke, ActionHash.REVOKE_TYPEHASH, ActionHash.revokePayload(agent, token), deadline, auth);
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

    /// @notice Clears the guardians' votes and stops a recovery under way. Any other signed
    /// action does the same.
    /// @param deadline the last second at which the signature counts
    /// @param auth the one-time signature of the action
    function cancelRecovery(uint256 deadline, Auth calldata auth) external {
        _authorize(ActionKind.Cancel, ActionHash.CANCEL_TYPEHASH, ActionHash.cancelPayload(), deadline, auth);
    }

    // ---------------------------------------------------------------- guardians and agents

    /// @notice A guardian supports a recovery to a new key tree; when another guardian supports
    /// the same tree (root and public seed), the seven-day wait starts.
    /// @dev Each guardian's vote is its own: a guardian may change it, and no other guardian's
    /// vote replaces it, so one guardian cannot keep the other two from agreeing. A started
    /// recovery ends by being finished or by any signed action of the owner, which also clears
    /// every vote. Trees the account trusted before are refused.
    /// @param newRoot the root of the tree to move to
    /// @param newPubSeed its public seed
    function startRecovery(bytes32 newRoot, bytes32 newPubSeed) external {
        address[3] memory g = _guardians;
        uint256 me = _guardianIndex(g, msg.sender);
        _checkNewRoot(newRoot);
        State memory s = _state;
        Recovery storage started = _recoveries[s.round];
        if (started.startedAt != 0) revert RecoveryUnderWay(started.newRoot, started.newPubSeed);
        bytes32 proposal = proposalOf(newRoot, newPubSeed);
        mapping(address => bytes32) storage votes = _support[s.round];
        if (votes[msg.sender] == proposal) revert AlreadySupported(msg.sender);

        votes[msg.sender] = proposal;
        if (!s.pending) _state.pending = true;
        emit RecoveryProposed(msg.sender, newRoot, newPubSeed);
        for (uint256 i = 0; i < 3; ++i) {
            if (i != me && votes[g[i]] == proposal) {
                _recoveries[s.round] = Recovery(newRoot, newPubSeed, uint64(block.timestamp));
                emit RecoveryStarted(newRoot, newPubSeed, block.timestamp + RECOVERY_DELAY);
                return;
            }
        }
    }

    /// @notice A guardian finishes a recovery once its seven-day wait is over: the account moves
    /// to the recovered tree, starting at key 0, and the guardians' votes are cleared.
    function finishRecovery() external {
        _guardianIndex(_guardians, msg.sender);
        State memory s = _state;
        Recovery memory r = _recoveries[s.round];
        if (r.startedAt == 0) revert NoRecovery();
        uint256 readyAt = uint256(r.startedAt) + RECOVERY_DELAY;
        if (block.timestamp < readyAt) revert RecoveryNotReady(readyAt, block.timestamp);
        _checkNewRoot(r.newRoot);

        _state = State({nonce: s.nonce, nextLeaf: 0, round: s.round + 1, pending: false, live: true});
        _install(r.newRoot, r.newPubSeed);
        emit RootRotated(r.newRoot, r.newPubSeed);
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

    // ---------------------------------------------------------------- receiving tokens

    /// @notice Takes an ERC-721 token sent with `safeTransferFrom`; the implementation refuses it.
    function onERC721Received(address, address, uint256, bytes calldata) external view returns (bytes4) {
        _checkAccount();
        return this.onERC721Received.selector;
    }

    /// @notice Takes ERC-1155 tokens sent with `safeTransferFrom`; the implementation refuses them.
    function onERC1155Received(address, address, uint256, uint256, bytes calldata)
        external
        view
        returns (bytes4)
    {
        _checkAccount();
        return this.onERC1155Received.selector;
    }

    /// @notice Takes ERC-1155 tokens sent with `safeBatchTransferFrom`; the implementation refuses
    /// them.
    function onERC1155BatchReceived(address, address, uint256[] calldata, uint256[] calldata, bytes calldata)
        external
        view
        returns (bytes4)
    {
        _checkAccount();
        return this.onERC1155BatchReceived.selector;
    }

    /// @notice ERC-165: the account answers for ERC-165 itself and the ERC-721 and ERC-1155
    /// receiver interfaces.
    function supportsInterface(bytes4 interfaceId) external pure returns (bool) {
        return interfaceId == 0x01ffc9a7 // ERC-165
            || interfaceId == 0x150b7a02 // ERC-721 receiver
            || interfaceId == 0x4e2312e0; // ERC-1155 receiver
    }

    // ---------------------------------------------------------------- views

    /// @notice The nonce the next signed action must carry.
    function nonce() external view returns (uint256) {
        return _state.nonce;
    }

    /// @notice The first key of the current tree not yet used on the chain.
    function nextLeaf() external view returns (uint256) {
        return _state.nextLeaf;
    }

    /// @notice Whether the account trusts or ever trusted `root_`; such a root is never installed
    /// again.
    function trusted(bytes32 root_) external view returns (bool) {
        return _trusted[root_];
    }

    /// @notice The three guardians; three zero addresses when guardians are off.
    function guardians() external view returns (address[3] memory) {
        return _guardians;
    }

    /// @notice What each guardian supports now, in the order of `guardians()`: the proposal
    /// (`proposalOf` its tree), or zero for none.
    function support() external view returns (bytes32[3] memory proposals) {
        mapping(address => bytes32) storage votes = _support[_state.round];
        for (uint256 i = 0; i < 3; ++i) {
            proposals[i] = votes[_guardians[i]];
        }
    }

    /// @notice The recovery two guardians started, and when; all zero when none is under way.
    function recovery() external view returns (bytes32 newRoot, bytes32 newPubSeed, uint256 startedAt) {
        Recovery memory r = _recoveries[_state.round];
        return (r.newRoot, r.newPubSeed, r.startedAt);
    }

    /// @notice The proposal a guardian's vote for a tree records: Keccak-256 of its root and
    /// public seed.
    function proposalOf(bytes32 newRoot, bytes32 newPubSeed) public pure returns (bytes32) {
        return keccak256(abi.encode(newRoot, newPubSeed));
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
    /// then takes the nonce and every key up to this one as used (all of the tree's for a
    /// rotation, which moves to a new one) and clears the guardians' votes.
    function _authorize(ActionKind kind, bytes32 typehash, bytes32 payload, uint256 deadline, Auth calldata auth)
        private
    {
        if (block.timestamp > deadline) revert Expired(deadline, block.timestamp);
        uint256 leaf = auth.leaf;
        if (leaf >= OneTimeSig.LEAVES) revert LeafOutOfRange(leaf);
        if (leaf == ROTATION_KEY && kind != ActionKind.Rotate) revert KeyReservedForRotation(leaf);
        State memory s = _state;
        if (leaf < s.nextLeaf) revert LeafAlreadyUsed(s.nextLeaf, leaf);
        bytes32 trustedRoot = root;
        bytes32 d = ActionHash.digest(
            typehash, ActionHash.domainSeparator(block.chainid, address(this), trustedRoot), s.nonce, deadline, leaf, payload
        );
        bytes32 node = OneTimeSig.leafFromSig(d, auth.sig, pubSeed, leaf);
        if (OneTimeSig.rootFromPath(node, leaf, auth.path) != trustedRoot) revert InvalidSignature(s.nonce, leaf);

        _state = State({
            nonce: s.nonce + 1,
            nextLeaf: kind == ActionKind.Rotate ? 0 : uint16(leaf + 1),
            round: s.pending ? s.round + 1 : s.round,
            pending: false,
            live: true
        });
        emit Authorized(kind, s.nonce, leaf, d);
        if (s.pending) emit RecoveryCancelled();
    }

    /// @dev Makes call `index` of an action with exactly `gasLimit` gas, or reverts before it.
    /// The check counts what the call instruction charges first and the 63/64 rule of EIP-150
    /// (a callee gets at most 63/64 of what is left), and leaves AFTER_CALL for the rest. Why
    /// assembly: a call from Solidity copies all return data, so a target that returns a huge
    /// buffer could run the relay out of gas after it succeeded; here nothing is copied on
    /// success, and at most MAX_REASON octets on failure.
    function _call(uint256 index, address target, uint256 value, bytes calldata data, uint256 gasLimit) private {
        uint256 need = gasLimit + gasLimit / 63 + (value == 0 ? CALL_COST : VALUE_CALL_COST) + AFTER_CALL;
        bool enough;
        bool ok;
        assembly ("memory-safe") {
            // The data goes past the free memory pointer first: copying it costs gas too.
            let ptr := mload(0x40)
            calldatacopy(ptr, data.offset, data.length)
            enough := iszero(lt(gas(), need))
            if enough { ok := call(gasLimit, target, value, ptr, data.length, 0, 0) }
        }
        if (!enough) revert InsufficientGasForCall(index, gasLimit);
        if (!ok) revert CallFailed(index, _returnData());
    }

    /// @dev The last call's return data, cut to MAX_REASON octets.
    function _returnData() private pure returns (bytes memory reason) {
        assembly ("memory-safe") {
            let n := returndatasize()
            if gt(n, MAX_REASON) { n := MAX_REASON }
            reason := mload(0x40)
            mstore(reason, n)
            returndatacopy(add(reason, 0x20), 0, n)
            mstore(0x40, add(add(reason, 0x20), and(add(n, 31), not(31))))
        }
    }

    /// @dev Signed gas that no block can hold would make the signed action impossible to relay.
    /// A relay holds at least the signed gas and the 1/64 that the call keeps back, and the 1/64
    /// of all that which the proxy's delegatecall keeps back: more than a block is refused here.
    /// (The signature's check and the call data come on top; tavu refuses such gas before it is
    /// signed.) The first test keeps the sums from overflowing.
    function _checkGasFitsBlock(uint256 gasLimit) private view {
        if (gasLimit > block.gaslimit) revert GasLimitAboveBlock(gasLimit, block.gaslimit);
        uint256 inAccount = gasLimit + gasLimit / 63;
        if (inAccount + inAccount / 63 > block.gaslimit) revert GasLimitAboveBlock(gasLimit, block.gaslimit);
    }

    /// @dev Makes a tree the account's own; its root is remembered for good.
    function _install(bytes32 newRoot, bytes32 newPubSeed) private {
        root = newRoot;
        pubSeed = newPubSeed;
        _trusted[newRoot] = true;
    }

    /// @dev A tree trusted before may have used keys whose signatures anyone can read on the
    /// chain, and starting it again at key 0 would let them count again.
    function _checkNewRoot(bytes32 newRoot) private view {
        if (newRoot == bytes32(0)) revert ZeroRoot();
        if (_trusted[newRoot]) revert RootAlreadyTrusted(newRoot);
    }

    function _guardianIndex(address[3] memory g, address who) private pure returns (uint256) {
        if (who != address(0)) {
            for (uint256 i = 0; i < 3; ++i) {
                if (g[i] == who) return i;
            }
        }
        revert NotGuardian(who);
    }

    /// @dev Reverts on the implementation itself: what reaches it there is stuck for good.
    function _checkAccount() private view {
        if (address(this) == _self) revert NotAnAccount();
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
