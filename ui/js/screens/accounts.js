// Accounts: the home of an open vault. For the chosen account it shows the address with its
// network, the keys left in the current tree (as a number and on the key meter), a rotation
// waiting to be signed or, once signed, waiting for the chain, what this computer signed, and the
// tree's public data with copy buttons; it gives the account card (an animated QR code and a file
// for `tavu deploy --card`), adds accounts and prepares the rotation to a fresh tree.

import { copyText, fmtAgo, fmtUtc, h, modal, toast } from '../dom.js';
import { btn, em, emptyState, iconBtn, kv, notice, pageHeader, segmented } from '../kit.js';
import {
  accountByIndex,
  activeNetwork,
  accounts,
  addAccount,
  addressOf,
  fingerprintOf,
  prepareRotation,
  session,
} from '../state.js';
import { emptyLedger, keysLeft, nextKeyOf, usageLevel, usageText } from '../ledger.js';
import { keyMeter } from '../keymeter.js';
import { LEVEL_CHIPS, levelNote } from '../key-levels.js';
import { qrStatic } from '../qr-static.js';
import { qrPlayer } from '../controls/qr-player.js';
import { saveButton } from '../controls/save-button.js';
import { cardFileBytes, cardFileName, cardFrames, makeCard } from '../vendor/tavu-sdk.js';
import { rotationInFlight, rotationText } from '../rotation.js';
import { buildStep } from './build-step.js';
import { messageOf } from '../message.js';

const METER_SIZE = 280;
const CARD_FPS = 3;
const HISTORY_ROWS = 6;
const LEGEND = [
  ['used', 'sw-used'],
  ['next', 'sw-next'],
  ['unused', 'sw-unused'],
  ['kept for rotate', 'sw-kept'],
];

// The chosen account's index survives leaving the screen and locking.
let chosen = 0;
// The seed fingerprint of a vault just rebuilt from its words and how many accounts came back,
// until the user adds one.
let restored = { seed: '', count: 0 };
// Set when a tab was chosen from the keyboard, so that focus returns to the tab after the redraw.
let focusTabs = false;

const grouped = (n) => Number(n).toLocaleString('en-US');

/**
 * Tells the screen that the open vault was just restored from its words with `count` accounts,
 * so that it says what that means.
 */
export function noteRestored(count = 1) {
  restored = { seed: fingerprintOf(), count };
}

/** What Accounts says after a restore of `count` accounts. */
export function restoredText(count) {
  if (count === 1) {
    return 'Only the first account was rebuilt from your words. "New account" brings the others back, in the same order and with the same addresses.';
  }
  const which = count === 2 ? 'Accounts 1 and 2 were' : `Accounts 1 to ${count} were`;
  return `${which} rebuilt from your words. If you used more, "New account" brings back the next one, with the same address as before.`;
}

// The network an address lives on, shown with every address: name, chain id ("Local fork (test
// only), chain id 4663") and, on a test network, a badge saying so.
function networkLine(net) {
  return h(
    'p',
    { class: 'acct-network' },
    h('span', { class: 'net-name', text: `${net.name}, chain id ${net.chainId}` }),
    net.test ? h('span', { class: 'chip chip-warn net-test', text: 'test network' }) : null,
  );
}

// The generation a waiting rotation of `account` moves to, or null when none waits.
function pendingRotation(account, pending) {
  if (!pending || pending.accountIndex !== account.index || pending.action?.kind !== 'rotate') {
    return null;
  }
  const found = Object.entries(account.trees || {}).find(
    ([, t]) => t.root === pending.action.newRoot,
  );
  const generation = found ? Number(found[0]) : NaN;
  // Signed already: the account has moved on to that tree (or past it).
  return generation > account.generation ? generation : null;
}

/** The key numbers the screen shows for an account: next key, keys left, level and usage text. */
export function keyFigures(account) {
  const ledger = account.ledger || emptyLedger();
  const next = nextKeyOf(ledger, account.generation);
  const left = keysLeft(ledger, account.generation);
  return { ledger, next, left, level: usageLevel(left), text: usageText(left) };
}

function addressBlock(account, ctx) {
  const address = addressOf(account);
  const net = activeNetwork();
  if (!address) {
    return h(
      'div',
      { class: 'acct-address not-live' },
      h('p', {
        class: 'muted',
        id: 'acct-not-live',
        text: `${net.name}: not live yet. The address appears once a network with a factory is chosen.`,
      }),
      btn({
        label: 'Choose network',
        variant: 'quiet',
        size: 'sm',
        onClick: () => ctx.go('settings?network'),
      }),
    );
  }
  const qrBtn = iconBtn({
    icon: 'qr',
    label: 'Show account QR code',
    id: 'show-qr',
    onClick: () => qrDialog(account, address, net),
  });
  qrBtn.title = 'Show QR code';
  return h(
    'div',
    { class: 'acct-address' },
    h(
      'div',
      { class: 'acct-address-row' },
      h('span', { class: 'mono selectable addr-full', id: 'acct-address', text: address }),
      iconBtn({
        icon: 'copy',
        label: 'Copy address',
        onClick: () => copyText(address, 'Address copied'),
      }),
      qrBtn,
    ),
    networkLine(net),
  );
}

function qrDialog(account, address, net) {
  modal(
    account.name,
    h(
      'div',
      { class: 'qr-dialog' },
      qrStatic(address, `QR code of the address of ${account.name}`),
      h('p', { class: 'mono selectable qr-address', text: address }),
      networkLine(net),
      h('p', {
        class: 'fine',
        text: 'Scan it on the online computer to check the address, or to fund this account.',
      }),
    ),
  );
}

/** The account card of `account` on the network in use: what `tavu deploy --card` reads. */
export function cardOf(account, net = activeNetwork()) {
  const trees = account.trees || {};
  const first = trees['0'] || {};
  const current = trees[String(account.generation)] || first;
  return makeCard({
    chainId: net.chainId,
    factory: net.factory || '',
    implementation: net.implementation || '',
    account: account.index,
    generation: account.generation,
    root: current.root,
    pubSeed: current.pubSeed,
    firstRoot: first.root,
    firstPubSeed: first.pubSeed,
  });
}

// The account card as an animated QR code and as a file, for the online computer: everything it
// needs of the account, so that nobody types a tree root.
function cardDialog(account) {
  const net = activeNetwork();
  const card = cardOf(account, net);
  const frames = cardFrames(card);
  const { button: save, path: savedPath } = saveButton({
    label: 'Save card file',
    id: 'save-card',
    pathId: 'card-saved-path',
    file: () => ({ name: cardFileName(card), bytes: cardFileBytes(card) }),
    savedText: 'Account card saved',
  });
  // The one thing to press here.
  save.setAttribute('data-autofocus', '');
  modal(
    `Account card of ${account.name}`,
    h(
      'div',
      { class: 'card-dialog' },
      qrPlayer(
        frames,
        CARD_FPS,
        `${frames.length === 1 ? 'One frame carries' : `${frames.length} frames carry`} the card.`,
        `Animated QR code of the account card of ${account.name}`,
      ),
      h(
        'div',
        { class: 'card-side' },
        h('p', {
          class: 'card-lede',
          text: 'The online computer reads this card to create the account on the chain and to check its address. Scan the code there, or save the file and take it over.',
        }),
        card.address
          ? null
          : notice(
              'warn',
              `${net.name} has no account factory yet, so the card carries no address and the account cannot be created from it.`,
            ),
        h('div', { class: 'row card-actions' }, save),
        savedPath,
        h(
          'p',
          { class: 'fine' },
          'On the online computer: ',
          h('code', { class: 'mono', text: 'tavu deploy --card <file>' }),
          ', or the frames of this code as text. The card holds only public values: it cannot sign anything.',
        ),
      ),
    ),
    null,
    true,
  );
}

function accountPanel(account, ctx) {
  const f = keyFigures(account);
  const chip = LEVEL_CHIPS[f.level];
  const top = h(
    'div',
    { class: 'acct-top' },
    h(
      'div',
      { class: 'acct-title' },
      h('h2', { class: 'acct-name', id: 'acct-name', text: account.name }),
      h('span', { class: 'chip', text: `Generation ${account.generation}` }),
      h(
        'span',
        { class: 'chip', title: 'Fingerprint of the seed', id: 'acct-fingerprint' },
        h('span', { class: 'visually-hidden', text: 'Seed fingerprint ' }),
        fingerprintOf(),
      ),
      chip
        ? h(
            'span',
            { class: `chip chip-dot ${chip[1]}`, id: 'level-chip', data: { level: f.level } },
            h('span', { class: 'dot' }),
            chip[0],
          )
        : null,
    ),
    addressBlock(account, ctx),
  );
  const meterLabel = `${f.text}. ${f.next} keys used, next key number ${f.next}.`;
  const meterCol = h(
    'div',
    { class: 'meter-col' },
    keyMeter(f.next, METER_SIZE, meterLabel),
    h(
      'ul',
      { class: 'km-legend' },
      LEGEND.map(([text, cls]) => h('li', null, h('span', { class: `km-swatch ${cls}` }), text)),
    ),
  );
  const numbers = h(
    'div',
    { class: 'acct-numbers' },
    h(
      'div',
      { class: 'keys-left-row' },
      h('span', { class: 'big-number', id: 'keys-left', text: grouped(f.left) }),
      h(
        'span',
        { class: 'keys-left-label' },
        h('span', { text: 'keys left' }),
        h('span', { class: 'muted', text: 'of 1,024' }),
      ),
    ),
    h('p', { class: `level-note level-${f.level}`, id: 'level-note', text: levelNote(f.left) }),
    kv([
      ['Next key', f.next <= 1023 ? `#${f.next} (${grouped(f.next)} used or skipped)` : 'none'],
      [
        'Nonce record',
        f.ledger.maxNonce >= 0
          ? `Last signed nonce ${f.ledger.maxNonce}`
          : 'Nothing signed here yet',
      ],
    ]),
    h(
      'div',
      { class: 'acct-actions' },
      btn({
        label: 'Sign a request',
        icon: 'sign',
        variant: 'primary',
        id: 'go-sign',
        onClick: () => ctx.go('sign'),
      }),
      btn({
        label: 'Rotate keys',
        icon: 'refresh',
        variant: 'ghost',
        id: 'rotate-keys',
        onClick: () => rotateDialog(account, ctx),
      }),
      btn({
        label: 'Account card',
        icon: 'qr',
        variant: 'ghost',
        id: 'account-card',
        onClick: () => cardDialog(account),
      }),
    ),
  );
  return h(
    'section',
    { class: 'panel acct-panel', 'aria-labelledby': 'acct-name' },
    top,
    rotationNotices(account, ctx),
    h('div', { class: 'acct-body' }, meterCol, numbers),
  );
}

// A rotation prepared here stays in sight on its account until it is signed; once signed, until
// a request under the new tree moves the account onto it.
function rotationNotices(account, ctx) {
  const generation = pendingRotation(account, session.pendingAction);
  const signed = rotationInFlight(account);
  return [
    generation === null
      ? null
      : h(
          'div',
          { class: 'acct-notice', id: 'rotation-pending' },
          notice(
            'info',
            h('p', {
              text: `A move to tree ${generation} is prepared. Bring a request on the Sign screen to sign it.`,
            }),
            btn({
              label: 'Open Sign',
              icon: 'arrow',
              variant: 'ghost',
              size: 'sm',
              onClick: () => ctx.go('sign'),
            }),
          ),
        ),
    signed
      ? h(
          'div',
          { class: 'acct-notice', id: 'rotation-signed' },
          notice('info', h('p', { text: rotationText(signed) })),
        )
      : null,
  ];
}

function historyPanel(account, ledger, ctx) {
  const rows = (ledger.history || []).slice(0, HISTORY_ROWS);
  const now = Date.now();
  const body = rows.length
    ? h(
        'ul',
        { class: 'history' },
        rows.map((r) =>
          h(
            'li',
            { class: 'history-row' },
            h(
              'div',
              { class: 'history-main' },
              h('span', { class: 'history-title', text: r.title }),
              h('span', {
                class: 'history-time muted',
                title: fmtUtc(r.at),
                text: fmtAgo(r.at, now),
              }),
            ),
            h('div', {
              class: 'history-sub mono',
              text: `nonce ${r.nonce}  key #${r.leaf}  tree ${r.generation}`,
            }),
          ),
        ),
      )
    : emptyState({
        title: 'Nothing signed yet.',
        text: 'When you sign, each action is listed here with the key it burned. Start by bringing a request from the online computer.',
        action: btn({
          label: 'Open Sign',
          icon: 'arrow',
          variant: 'ghost',
          onClick: () => ctx.go('sign'),
        }),
      });
  return h(
    'section',
    { class: 'panel history-panel' },
    h('h2', { class: 'panel-title', text: 'Signed on this computer' }),
    body,
  );
}

// A long hexadecimal value with its copy button, so that nobody types it.
function copyable(value, label, copied) {
  if (!value) return '';
  return [
    h('span', { class: 'kv-hex', text: value }),
    iconBtn({
      icon: 'copy',
      label,
      class: 'kv-copy',
      onClick: () => copyText(value, copied),
    }),
  ];
}

function treePanel(account) {
  const tree = (account.trees || {})[String(account.generation)] || {};
  return h(
    'section',
    { class: 'panel tree-panel' },
    h('h2', { class: 'panel-title', text: 'Tree' }),
    kv([
      ['Tree root', copyable(tree.root, 'Copy tree root', 'Tree root copied'), 'kv-copyable'],
      [
        'Public seed',
        copyable(tree.pubSeed, 'Copy public seed', 'Public seed copied'),
        'kv-copyable',
      ],
      ['Account index', String(account.index)],
      ['Trees built', grouped(Object.keys(account.trees || {}).length)],
    ]),
    h('p', {
      class: 'fine',
      text: 'The root and public seed are public. Neither can sign anything.',
    }),
  );
}

// The build goes on when the dialog is closed before it ends. However the dialog goes (Escape,
// the cross, "Show it"), the new account is shown as soon as it is stored, if the screen is
// still there; a build that fails after the dialog went says so in a toast.
function newAccountDialog(ctx, onScreen) {
  let stored = false;
  let closed = false;
  const show = () => {
    if (onScreen()) ctx.rerender();
  };
  const step = buildStep({
    title: ['Making ', em('another'), ' tree.'],
    lede: 'A new account from the same seed: its own 1,024 keys, its own address.',
    level: 'h3',
    run: async (progress) => {
      try {
        const { index, engine } = await addAccount(progress);
        chosen = index;
        stored = true;
        if (closed) show();
        return engine;
      } catch (err) {
        if (closed) toast(`Could not make the new account: ${messageOf(err)}`, 'danger', 6000);
        throw err;
      }
    },
    doneLabel: 'Show it',
    onDone: () => dlg.close(),
  });
  const dlg = modal('New account', step, () => {
    closed = true;
    if (stored) show();
  });
}

/** The generation a rotation of `account` builds: one after the last stored tree. */
export function nextGeneration(account) {
  const stored = Object.keys(account.trees || {})
    .map(Number)
    .filter(Number.isInteger);
  return stored.length ? Math.max(...stored) + 1 : account.generation + 1;
}

function rotateDialog(shown, ctx) {
  let dlg = null;
  // A rotation prepared earlier and not yet signed already stored a tree; the next build goes
  // one further, and the dialog names the generation it really builds.
  const account = accountByIndex(shown.index) || shown;
  const nextGen = nextGeneration(account);
  const body = h(
    'div',
    { class: 'dialog-body rotate-body' },
    notice('warn', [
      h('strong', { text: 'Rotating moves the account to a fresh tree of 1,024 keys.' }),
      ' Once it is relayed, the old tree can no longer sign. The next tree comes from the same seed, so your 24 words still cover it.',
    ]),
    h('p', {
      text: 'This builds the next tree here, then prepares the rotate action. You still need to bring a request, check it and sign it like any other action.',
    }),
    h(
      'div',
      { class: 'modal-actions' },
      btn({ label: 'Cancel', variant: 'ghost', onClick: () => dlg.close() }),
      btn({
        label: 'Build the next tree',
        variant: 'primary',
        id: 'rotate-go',
        onClick: () => build(),
      }),
    ),
  );
  const build = () => {
    body.replaceChildren(
      buildStep({
        title: ['Building the ', em('next'), ' tree.'],
        lede: `Generation ${nextGen} of ${account.name}.`,
        level: 'h3',
        run: async (progress) => {
          const r = await prepareRotation(account.index, progress);
          // Only a tree that is stored may become the waiting rotate action; it replaces any
          // rotation prepared earlier.
          session.pendingAction = {
            accountIndex: account.index,
            action: { kind: 'rotate', newRoot: r.root, newPubSeed: r.pubSeed },
          };
          return r.engine;
        },
        doneLabel: 'Continue to sign',
        onDone: () => {
          dlg.close();
          toast('Rotate action ready. Bring a request to sign it.', 'ok', 4200);
          ctx.go('sign');
        },
      }),
    );
  };
  dlg = modal(`Rotate keys for ${account.name}`, body, null, true);
}

/** The Accounts screen (route "accounts"). */
export function accountsScreen(main, ctx) {
  const all = accounts();
  let account = all.find((a) => a.index === chosen);
  if (!account && all.length) {
    account = all[0];
    chosen = account.index;
  }
  const page = h('div', { class: 'page accounts-page' });
  main.append(page);
  page.append(
    pageHeader({
      title: ['Your ', em('accounts')],
      sub: 'One seed, as many accounts as you like. Each has its own tree of 1,024 one-time keys.',
      actions: btn({
        label: 'New account',
        icon: 'plus',
        variant: 'ghost',
        id: 'add-account',
        onClick: () => newAccountDialog(ctx, () => page.isConnected),
      }),
    }),
  );
  if (!account) return;
  if (all.length === restored.count && restored.seed && restored.seed === fingerprintOf()) {
    page.append(notice('info', h('p', { id: 'restored-note', text: restoredText(all.length) })));
  }
  if (all.length > 1) {
    const tabs = segmented({
      items: all.map((a) => ({ id: String(a.index), label: a.name })),
      value: String(chosen),
      label: 'Accounts',
      onChange: (id) => {
        chosen = Number(id);
        focusTabs = tabs.contains(document.activeElement);
        ctx.rerender();
      },
    });
    page.append(h('div', { class: 'acct-tabs' }, tabs));
    if (focusTabs) {
      focusTabs = false;
      const sel = tabs.querySelector('[aria-selected="true"]');
      if (sel) sel.focus();
    }
  }
  const { ledger } = keyFigures(account);
  page.append(
    accountPanel(account, ctx),
    h('div', { class: 'acct-lower' }, historyPanel(account, ledger, ctx), treePanel(account)),
  );
}

export default accountsScreen;
