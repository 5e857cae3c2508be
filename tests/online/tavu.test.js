// The `tavu` command against a local chain: deploy, nonce, relay and status as a person runs them,
// the relayer's key from the environment, and one plain sentence with a non-zero exit status for
// every kind of bad input, with nothing sent to the chain.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, test } from 'node:test';
import { Interface, Wallet } from 'ethers';
import {
  actionDigest,
  cardFileBytes,
  cardFrames,
  checkCode,
  checksumAddress,
  ETH,
  FrameAssembler,
  fromJson,
  makeCard,
  NETWORKS,
  packSigned,
  predictAccount,
  toFrames,
  toJson,
  unpack,
  verifySteps,
} from '../../sdk/src/index.js';
import { ACCOUNT_ABI, FACTORY_ABI } from '../../online/chain.js';
import { main } from '../../online/main.js';
import { actionDigest as secondReading } from '../signed-oracle.js';
import { ETHER, accountAt, chainNow, seedOf, sign, testTree, useChain } from './chain-fixture.js';

const TAVU = new URL('../../online/tavu.js', import.meta.url).pathname;
const dir = mkdtempSync(join(tmpdir(), 'tavu-'));
const file = (name, content) => {
  const path = join(dir, name);
  if (content !== undefined) writeFileSync(path, content);
  return path;
};

/** Runs tavu in this process: { status, out, err }. */
async function tavu(...argv) {
  const out = [];
  const err = [];
  const status = await main(argv, {
    out: (t) => out.push(t),
    err: (t) => err.push(t),
    player: null,
  });
  return { status, out: out.join('\n'), err: err.join('\n') };
}

/**
 * Frame lines as a terminal `width` columns wide shows them and a copy gives them back: each
 * after `mark(i)`, broken at the window's edge.
 */
function asTerminalShows(frames, width, mark = () => '') {
  const lines = [];
  frames.forEach((frame, i) => {
    const line = `${mark(i)}${frame}`;
    for (let at = 0; at < line.length; at += width) lines.push(line.slice(at, at + width));
  });
  return lines.join('\n');
}

/** The payload that frame lines carry. */
function assemble(lines) {
  const asm = new FrameAssembler();
  let last;
  for (const line of lines.split('\n')) last = asm.add(line);
  return unpack(last.payload);
}

describe('tavu on a local chain', () => {
  const chain = useChain();
  const seed = seedOf('tavu');
  // Keys the tests sign with, relayed or not.
  const tree = testTree(seed, undefined, 16);
  const payee = '0x00000000000000000000000000000000000a11ce';
  const sendFile = file(
    'send.json',
    JSON.stringify({
      kind: 'execute',
      target: payee,
      value: '500000000000000000',
      data: '0x',
      gasLimit: 100000,
    }),
  );
  let account;
  let leaf = 0;
  const rpc = () => ['--rpc', chain.url];

  // What the signer does with a request: sign it with the next key of the tree.
  const signed = (request) => sign(seed, tree, request, leaf++);
  // `tavu nonce` for an action (the payment unless another file is given), the request written
  // to `name`: its frames and its request.
  const askToPay = async (name, actionFile = sendFile) => {
    const made = await tavu(
      'nonce',
      account,
      '--action',
      actionFile,
      '--out',
      file(name),
      ...rpc(),
    );
    assert.equal(made.status, 0, made.err);
    return { frames: made.out, request: assemble(made.out).request, err: made.err };
  };

  test('deploy creates the account at the predicted address with the ether asked for, once', async () => {
    const args = ['deploy', '--root', tree.root, '--pub-seed', tree.pubSeed, ...rpc()];
    const made = await tavu(...args, '--fund', '2');
    assert.equal(made.status, 0, made.err);
    account = made.out.toLowerCase();
    assert.equal(
      made.out,
      predictAccount(chain.factory.target, chain.implementation, tree.root, tree.pubSeed),
    );
    assert.equal(await chain.provider.getBalance(account), 2n * ETHER);
    const again = await tavu(...args);
    assert.deepEqual([again.status, again.err], [1, `The account ${made.out} already exists.`]);
  });

  test('nonce makes a request from the chain; relay sends its signed result once', async () => {
    const made = await askToPay('request.json');
    const request = fromJson(readFileSync(file('request.json'), 'utf8'));
    assert.deepEqual(made.request, request);
    const now = await chainNow(chain);
    assert.deepEqual(
      { ...request, deadline: 0 },
      {
        v: 1,
        chainId: 4663,
        account,
        root: tree.root,
        nonce: 0,
        nextLeaf: 0,
        deadline: 0,
        action: {
          kind: 'execute',
          target: payee,
          value: ETHER / 2n,
          data: '0x',
          gasLimit: 100000n,
        },
      },
    );
    // The deadline is the cheapest to check of the 30 to 90 minutes ahead: some 375 steps, where
    // a deadline taken at random gives 505 on average and below 450 one time in fifteen.
    const ahead = request.deadline - now;
    assert.ok(ahead > 1800 - 120 && ahead < 5400 + 120, `valid for ${ahead} seconds`);
    const steps = verifySteps(actionDigest(request, 0));
    assert.ok(steps <= 450n, `${steps} steps`);
    assert.ok(
      made.err.includes(
        `\nDeadline chosen among the 3601 seconds 30 to 90 minutes ahead: the one whose signature takes the fewest steps (${steps}) to check on the chain.\n`,
      ),
      made.err,
    );

    const result = file('signed.json', toJson(signed(request)));
    const relayed = await tavu('relay', result, ...rpc());
    assert.equal(relayed.status, 0, relayed.err);
    assert.match(
      relayed.out,
      /^Relayed: Send 0\.5 ETH\.\nCheck code [0-9A-F]{8}, signed with key #0\.\nTransaction: 0x[0-9a-f]{64}\nGas used: \d+\n/,
    );
    assert.match(relayed.out, /is at nonce 1, next key #1\.$/);
    assert.match(
      relayed.err,
      /^Sending with a gas limit of \d+: the calls' signed 100000 and the rest to check the signature and record the relay \(the node estimated \d+\)\.$/,
    );
    assert.equal(await chain.provider.getBalance(payee), ETHER / 2n);

    const twice = await tavu('relay', result, ...rpc());
    assert.deepEqual(
      [twice.status, twice.err],
      [
        1,
        'The chain already used nonce 0 of this account, so this result can no longer be relayed.',
      ],
    );
  });

  test('a deadline given with --deadline is kept as given', async () => {
    const made = await tavu(
      'nonce',
      account,
      '--action',
      sendFile,
      '--deadline',
      '45',
      '--out',
      file('kept.json'),
      ...rpc(),
    );
    assert.equal(made.status, 0, made.err);
    const ahead = assemble(made.out).request.deadline - (await chainNow(chain));
    assert.ok(Math.abs(ahead - 2700) < 120, `valid for ${ahead} seconds`);
    assert.doesNotMatch(made.err, /Deadline chosen/);
  });

  test("relay takes the signer's QR frames as text, and status shows the chain's view", async () => {
    const made = await askToPay('r2.json');
    const frames = toFrames(packSigned(signed(made.request)));
    // As copied from a 120-column terminal that numbered and indented them.
    const printed = asTerminalShows(frames, 120, (i) => `  ${i + 1}. `);
    const relayed = await tavu('relay', printed, '--json', ...rpc());
    assert.equal(relayed.status, 0, relayed.err);
    const outcome = fromJson(relayed.out);
    assert.equal(outcome.nonce, 2);
    // The gas sent covers the call's signed 100,000 and the 1/64 kept back, above the estimate.
    const tx = await chain.provider.getTransaction(outcome.hash);
    assert.equal(tx.gasLimit, outcome.gasLimit);
    assert.equal(outcome.signedGas, 100_000n);
    assert.ok(outcome.gasLimit >= outcome.estimate);
    assert.ok(outcome.gasLimit > 100_000n + 100_000n / 63n + outcome.gasUsed - 100_000n);

    const status = await tavu('status', account, '--json', ...rpc());
    const shown = fromJson(status.out);
    assert.deepEqual(
      [shown.root, shown.nonce, shown.nextLeaf, shown.guardians],
      [tree.root, 2, 2, Array(3).fill(`0x${'0'.repeat(40)}`)],
    );
    assert.equal(shown.balance, ETHER, 'two sends of half an ether');
    const text = await tavu('status', account, ...rpc());
    assert.match(text.out, /Next key: +#2 \(1,022 of 1,024 keys left\)/);
    assert.match(text.out, /Guardians: +none/);
  });

  test('bad input: one sentence each, a non-zero status, and nothing sent', async () => {
    const made = await askToPay('r3.json');
    const { request } = made;
    const good = signed(request);
    const frames = toFrames(packSigned(good), 200);
    const otherFrames = toFrames(packSigned(signed(request)), 200);
    const broken = frames[1].slice(0, -4) + (frames[1].endsWith('AAAA') ? 'BBBB' : 'AAAA');
    const nobody = '0x0000000000000000000000000000000000000bad';
    const otherSeed = seedOf('tavu, another tree');
    const otherTree = testTree(otherSeed, undefined, 1);
    const changedSig = { ...good, sig: good.sig.with(0, good.digest) };
    const card = makeCard({
      ...NETWORKS[1],
      account: 0,
      generation: 0,
      root: tree.root,
      pubSeed: tree.pubSeed,
      firstRoot: tree.root,
      firstPubSeed: tree.pubSeed,
    });
    const cases = [
      [
        'damaged frames',
        [...frames.slice(0, 1), broken, ...frames.slice(2)].join('\n'),
        [],
        /^The frames in bad\.txt are damaged: frames assembled but the checksum does not match; rescan\.$/,
      ],
      [
        'frames of two transfers',
        [...frames, otherFrames[0]].join('\n'),
        [],
        /^bad\.txt mixes the frames of two transfers/,
      ],
      [
        'frames missing',
        frames.slice(1).join('\n'),
        [],
        /^bad\.txt holds \d+ of the \d+ frames of its transfer\.$/,
      ],
      ['a request in frames', made.frames, [], /^bad\.txt is a request, not a signed result\./],
      ['a request as JSON', toJson(request), [], /^bad\.txt is a request, not a signed result\./],
      ['not JSON', '{"v": 1,', [], /^bad\.txt is not valid JSON\.$/],
      ['an account card', cardFileBytes(card), [], /^bad\.txt is an account card, not a signed/],
      ['account card frames', cardFrames(card).join('\n'), [], /^bad\.txt is an account card/],
      ['neither', 'hello', [], /^bad\.txt holds neither a signed result nor Quorvel frames\.$/],
      [
        'another account asked for',
        toJson(good),
        ['--account', nobody],
        /^This result is for account 0x[0-9a-fA-F]{40}, not 0x0{37}Bad\.$/,
      ],
      [
        'an account with no code',
        toJson({ ...good, request: { ...request, account: nobody } }),
        [],
        /^There is no account contract at 0x0{37}Bad on chain 4663\.$/,
      ],
      [
        'a changed signature',
        toJson(changedSig),
        [],
        /^The signature does not verify against the account's keys, so it was not sent\.$/,
      ],
      [
        'an expired deadline',
        toJson(signed({ ...request, deadline: 1_000_000 })),
        [],
        /^This result expired at 1970-01-12 13:46:40 UTC\./,
      ],
      [
        'a call the chain cannot make',
        toJson(signed({ ...request, action: { ...request.action, value: 1000n * ETHER } })),
        [],
        /^The account contract refused the relay: call 1 of the action failed\.$/,
      ],
      [
        'a key the chain already used',
        toJson(sign(seed, tree, request, 0)),
        [],
        /^The chain already used key #0 of this tree, so this result can no longer be relayed\.$/,
      ],
      [
        'another key tree',
        toJson(sign(otherSeed, otherTree, { ...request, root: otherTree.root }, 0)),
        [],
        new RegExp(
          `^This result was signed with the key tree of root ${otherTree.root.slice(0, 10)}\\.\\.\\.${otherTree.root.slice(-8)}, but the account trusts ${tree.root.slice(0, 10)}\\.\\.\\.${tree.root.slice(-8)}\\.$`,
        ),
      ],
      [
        'a later nonce',
        toJson(signed({ ...request, nonce: 3 })),
        [],
        /^This result is for nonce 3, but the account is at nonce 2: relay the results before it first\.$/,
      ],
    ];
    const relayerNonce = await chain.provider.getTransactionCount((await chain.signer(0)).address);
    for (const [what, content, extra, message] of cases) {
      const r = await tavu('relay', file('bad.txt', content), ...extra, ...rpc());
      assert.equal(r.status, 1, what);
      assert.match(r.err, message, what);
      assert.equal(r.out, '', what);
    }
    const others = [
      [['nonce', nobody, ...rpc()], 1, /^There is no account contract at/],
      [
        ['status', chain.factory.target, ...rpc()],
        1,
        /^The contract at 0x[0-9a-fA-F]{40} is not a Tavu account\.$/,
      ],
      [
        [
          'nonce',
          account,
          '--action',
          file('act.json', '{"kind":"execute","target":"0x12"}'),
          ...rpc(),
        ],
        1,
        /^The action in .*act\.json is not valid: value must be a whole number\.$/,
      ],
      // 29,000,000 passes the account's own check against a block of 30,000,000 (29,927,941 with
      // both 1/64s), but no transaction can carry it: the signature's check comes on top.
      [
        [
          'nonce',
          account,
          '--action',
          file(
            'huge.json',
            JSON.stringify({
              kind: 'execute',
              target: payee,
              value: '1',
              data: '0x',
              gasLimit: 29_000_000,
            }),
          ),
          ...rpc(),
        ],
        1,
        /^No transaction can carry the signed gas of 29000000: relaying it takes up to \d+ gas, and a block of this chain holds 30000000\. Sign less gas\.$/,
      ],
      [
        ['nonce', account, '--rpc', 'http://127.0.0.1:1'],
        3,
        /^Cannot reach a chain at http:\/\/127\.0\.0\.1:1\./,
      ],
      [['relay', file('none.json'), ...rpc()], 1, /^Cannot read .*none\.json: no such file\.$/],
      [['status', '0x12', ...rpc()], 2, /^The account must be an address/],
      [
        ['deploy', '--root', tree.root, ...rpc()],
        2,
        /^--pub-seed must be 0x and 64 hexadecimal digits\.$/,
      ],
      // The local fork reached through an address not taken for this computer's: its chain id is
      // the real chain's.
      [
        [
          'deploy',
          '--root',
          otherTree.root,
          '--pub-seed',
          otherTree.pubSeed,
          '--rpc',
          `http://[::ffff:127.0.0.1]:${new URL(chain.url).port}`,
        ],
        1,
        /^Chain 4663 at http:\/\/\[::ffff:127\.0\.0\.1\]:\d+ is neither on this computer nor a test network, so no account was created\./,
      ],
    ];
    for (const [argv, status, message] of others) {
      const r = await tavu(...argv);
      assert.deepEqual([r.status, r.err.includes('\n')], [status, false], argv.join(' '));
      assert.match(r.err, message, argv.join(' '));
    }
    assert.equal(
      await chain.provider.getTransactionCount((await chain.signer(0)).address),
      relayerNonce,
      'nothing was sent',
    );
  });

  test('the relayer is the key in TAVU_RELAYER_KEY, which no message repeats', async (t) => {
    const wallet = Wallet.createRandom();
    await chain.provider.send('anvil_setBalance', [wallet.address, '0xde0b6b3a7640000']);
    t.after(() => delete process.env.TAVU_RELAYER_KEY);
    process.env.TAVU_RELAYER_KEY = wallet.privateKey.slice(2);
    const made = await askToPay('r4.json');
    // The frames in a file, as an 80-column terminal broke them.
    const frames = toFrames(packSigned(signed(made.request)));
    const relayed = await tavu(
      'relay',
      file('s4.txt', `${asTerminalShows(frames, 80)}\n`),
      '--json',
      ...rpc(),
    );
    assert.equal(relayed.status, 0, relayed.err);
    const tx = await chain.provider.getTransaction(fromJson(relayed.out).hash);
    assert.equal(tx.from, wallet.address);

    const badKey = `${wallet.privateKey}zz`;
    process.env.TAVU_RELAYER_KEY = badKey;
    const next = await askToPay('r5.json');
    const fresh = file('s5.json', toJson(signed(next.request)));
    const bad = await tavu('relay', fresh, ...rpc());
    assert.deepEqual(
      [bad.status, bad.err],
      [2, 'TAVU_RELAYER_KEY must be a private key: 64 hexadecimal digits.'],
    );
    assert.ok(!bad.err.includes(badKey.slice(4, 20)));
  });

  test('status shows the guardians, a recovery under way and the allowances', async () => {
    const [g1, g2, g3, agent] = await Promise.all([1, 2, 3, 4].map((i) => chain.signer(i)));
    const endTime = 2_000_000_000n;
    const actions = [
      { kind: 'guardians', guardians: [g1.address, g2.address, g3.address] },
      {
        kind: 'grant',
        agent: agent.address,
        token: ETH,
        dailyCap: ETHER / 10n,
        endTime,
        payees: [payee],
      },
    ];
    for (const [i, action] of actions.entries()) {
      const made = await askToPay(`q${i}.json`, file(`a${i}.json`, toJson(action)));
      const relayed = await tavu(
        'relay',
        file(`s${i}.json`, toJson(signed(made.request))),
        ...rpc(),
      );
      assert.equal(relayed.status, 0, relayed.err);
    }
    const next = testTree(seedOf('found again'));
    for (const i of [1, 2]) {
      const guardian = await accountAt(chain, account, i);
      await (await guardian.startRecovery(next.root, next.pubSeed)).wait();
    }
    const { out } = await tavu('status', account, ...rpc());
    assert.match(out, new RegExp(`Guardians: +${[g1, g2, g3].map((g) => g.address).join(', ')}\n`));
    for (const g of [g1, g2]) {
      assert.match(out, new RegExp(`Vote: +${g.address} supports the recovery under way\n`));
    }
    assert.match(
      out,
      new RegExp(
        `Recovery: +to root ${next.root}, started, can finish from \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n`,
      ),
    );
    assert.match(
      out,
      new RegExp(
        `Allowance: +${agent.address} may spend 0\\.1 ETH a day until 2033-05-18 03:33:20 UTC \\(0 ETH today\\) to ${checksumAddress(payee)}$`,
      ),
    );
  });

  describe('an account from its card', () => {
    const cardSeed = seedOf('card');
    const first = testTree(cardSeed, { account: 0, generation: 0 });
    const next = testTree(cardSeed, { account: 0, generation: 1 });
    const cardOf = (tree, change = {}) =>
      makeCard({
        ...NETWORKS.find((n) => n.id === 'fork'),
        account: tree.id.account,
        generation: 0,
        root: tree.root,
        pubSeed: tree.pubSeed,
        firstRoot: tree.root,
        firstPubSeed: tree.pubSeed,
        ...change,
      });
    const card = cardOf(first);
    let cardAccount;

    test('deploy --card refuses a card from another seed, a damaged one, one for a network without a factory, and sends nothing', async () => {
      const fileText = new TextDecoder().decode(cardFileBytes(card));
      const other = testTree(seedOf('other card'));
      const frames = cardFrames(card);
      const cases = [
        [
          'another seed',
          file(
            'tavu-account-other.json',
            JSON.stringify({
              ...card,
              root: other.root,
              pubSeed: other.pubSeed,
              firstRoot: other.root,
              firstPubSeed: other.pubSeed,
            }),
          ),
          1,
          "The account card in tavu-account-other.json is from another seed or account: its address does not follow from its tree root and public seed. Save it again on Quorvel's Accounts screen (Account card).",
        ],
        [
          'a damaged file',
          file('tavu-account-cut.json', fileText.slice(0, 300)),
          1,
          "The account card in tavu-account-cut.json is damaged (not valid JSON). Save it again on Quorvel's Accounts screen (Account card).",
        ],
        [
          'a network without a factory',
          file('tavu-account-none.json', cardFileBytes(cardOf(first, NETWORKS[0]))),
          1,
          "The account card in tavu-account-none.json is for Robinhood Chain, which has no account factory yet. Choose a network with a factory in Quorvel's Settings, then save the card again.",
        ],
        [
          'a frame missing',
          [frames[0], ...frames.slice(2)].join('\n'),
          1,
          `The account card in the text given is not whole: frame 2 of ${frames.length} is missing. Give every frame of the card.`,
        ],
        [
          'another chain',
          file('tavu-account-chain.json', cardFileBytes({ ...card, chainId: 1 })),
          1,
          `The account card in tavu-account-chain.json is for chain 1, but the chain at ${chain.url} is chain 4663.`,
        ],
        [
          'a request',
          file('request.json'),
          1,
          "request.json is a request, not an account card. It goes to Quorvel's Sign screen.",
        ],
        [
          'the frames of a signed result',
          asTerminalShows(
            toFrames(
              packSigned(sign(seed, tree, fromJson(readFileSync(file('request.json'), 'utf8')), 0)),
            ),
            80,
          ),
          1,
          'The text given is a signed result, not an account card. It goes to tavu relay.',
        ],
        [
          'something else',
          file('notes.txt', 'a shopping list'),
          1,
          "There is no account card in notes.txt. Save one on Quorvel's Accounts screen (Account card).",
        ],
      ];
      const relayerNonce = await chain.provider.getTransactionCount(
        (await chain.signer(0)).address,
      );
      for (const [what, arg, status, message] of cases) {
        const r = await tavu('deploy', '--card', arg, ...rpc());
        assert.deepEqual([r.status, r.err, r.out], [status, message, ''], what);
      }
      const both = await tavu('deploy', '--card', 'x.json', '--root', first.root, ...rpc());
      assert.deepEqual(
        [both.status, both.err],
        [2, '--card takes the place of --root, --pub-seed and --network. See tavu deploy --help.'],
      );
      assert.equal(await chain.provider.getCode(card.address), '0x');
      assert.equal(
        await chain.provider.getTransactionCount((await chain.signer(0)).address),
        relayerNonce,
        'nothing was sent',
      );
    });

    test("deploy --card creates the account at the card's address, from its file or its frames", async () => {
      const made = await tavu(
        'deploy',
        '--card',
        file('tavu-account.json', cardFileBytes(card)),
        ...rpc(),
      );
      assert.equal(made.status, 0, made.err);
      assert.equal(made.out, card.address);
      cardAccount = card.address.toLowerCase();
      const keys = await accountAt(chain, card.address);
      assert.deepEqual([await keys.root(), await keys.pubSeed()], [first.root, first.pubSeed]);

      const second = cardOf(testTree(cardSeed, { account: 1, generation: 0 }));
      const pasted = cardFrames(second, 200)
        .map((f, i) => `${i + 1}. ${f}`)
        .join('\r\n\r\n');
      const fromFrames = await tavu('deploy', '--card', pasted, ...rpc());
      assert.equal(fromFrames.status, 0, fromFrames.err);
      assert.equal(fromFrames.out, second.address);
      assert.notEqual(await chain.provider.getCode(second.address), '0x');
    });

    test('nonce prints the check code the review shows, relay the one it signed: execute, batch, rotate', async () => {
      const none = await tavu('nonce', cardAccount, '--out', file('bare.json'), ...rpc());
      assert.equal(none.status, 0, none.err);
      assert.match(none.err, /\nNo check code: Quorvel composes the action itself\.$/);

      const actions = [
        { kind: 'execute', target: payee, value: '1000', data: '0x', gasLimit: 100000 },
        {
          kind: 'batch',
          calls: [
            { target: payee, value: '2000', data: '0x' },
            {
              target: '0x000000000000000000000000000000000000b0b0',
              value: '0',
              data: '0xa9059cbb',
            },
          ],
          gasLimit: 300000,
        },
        { kind: 'rotate', newRoot: next.root, newPubSeed: next.pubSeed },
      ];
      for (const action of actions) {
        const requestFile = file(`code-${action.kind}.json`);
        const made = await tavu(
          'nonce',
          cardAccount,
          '--action',
          file(`code-${action.kind}-action.json`, JSON.stringify(action)),
          '--out',
          requestFile,
          ...rpc(),
        );
        assert.equal(made.status, 0, made.err);
        const { request } = assemble(made.out);
        const key = request.nextLeaf;
        // The review's code, through the library; and the digest read a second way, from the
        // request file as JSON with ethers' ABI coder.
        const review = checkCode(actionDigest(request, key));
        const second = Buffer.from(
          secondReading(JSON.parse(readFileSync(requestFile, 'utf8')), key),
        )
          .toString('hex')
          .slice(0, 8)
          .toUpperCase();
        assert.equal(review, second, action.kind);
        assert.match(
          made.err,
          new RegExp(`\nCheck code ${review}, if signed with key #${key}\\.$`),
          action.kind,
        );

        const handedOut = sign(cardSeed, first, request, key);
        const relayed = await tavu(
          'relay',
          file(`code-${action.kind}-signed.json`, toJson(handedOut)),
          ...rpc(),
        );
        assert.equal(relayed.status, 0, relayed.err);
        assert.equal(handedOut.digest.slice(2, 10).toUpperCase(), review, action.kind);
        assert.match(
          relayed.out,
          new RegExp(`\nCheck code ${review}, signed with key #${key}\\.\n`),
          action.kind,
        );
      }
      assert.equal(await (await accountAt(chain, cardAccount)).root(), next.root);
    });
  });

  test('the executable writes data to standard output and one line to standard error', async () => {
    const run = promisify(execFile);
    const ok = await run(process.execPath, [TAVU, 'status', account, ...rpc()]);
    assert.match(ok.stdout, /^Account: +0x[0-9a-fA-F]{40} on chain 4663\n/);
    const refused = await run(process.execPath, [TAVU, 'relay', file('bad.txt', 'hello')]).catch(
      (e) => e,
    );
    assert.deepEqual([refused.code, refused.stdout], [1, '']);
    assert.equal(refused.stderr, 'bad.txt holds neither a signed result nor Quorvel frames.\n');
  });
});

test("every function, event and error tavu names is the compiled contracts' own", async () => {
  const { compileContracts } = await import('../../contracts/build.js');
  const contracts = await compileContracts();
  for (const [abi, compiled] of [
    [ACCOUNT_ABI, contracts.TavuAccount.abi],
    [FACTORY_ABI, contracts.TavuFactory.abi],
  ]) {
    const theirs = new Interface(compiled);
    for (const fragment of new Interface(abi).fragments) {
      const same = theirs.fragments.find(
        (f) => f.type === fragment.type && f.format('full') === fragment.format('full'),
      );
      assert.ok(same, fragment.format('full'));
    }
  }
});
