// Settings: the program's claims checked from inside it (the offline proof, what the page may
// and may not do), the network whose factory gives account addresses, the recovery words and
// the encrypted seed file, and locking and erasing this computer's vault.

import { append, clear, h, icon, modal, toast } from '../dom.js';
import {
  btn,
  em,
  field,
  hiddenUsername,
  input,
  kv,
  notice,
  pageHeader,
  segmented,
  wordsGrid,
} from '../kit.js';
import {
  activeNetwork,
  checkPassword,
  fingerprintOf,
  lock,
  saveSettings,
  session,
  wipe,
} from '../state.js';
import { MIN_PASSWORD } from '../vault.js';
import { CSP, COMMAND_WORDS, PERMISSIONS } from '../vendor/policy.js';
import { NETWORKS, encryptSeed, seedToWords, utf8 } from '../vendor/tavu-sdk.js';
import { saveFile } from '../platform.js';
import { MESSAGES, checkAddress } from '../forms/index.js';
import { TESTS, runOfflineProof, shortenHashes } from '../proof.js';
import {
  lockWarning,
  tpmNotice,
  tpmWords,
  witnessNotice,
  witnessWords,
} from './settings-witness.js';
import { messageOf } from '../message.js';

const WORDS_SHOWN_MS = 60000;
const CANNOT = [
  'Open any network connection',
  'Run another program',
  'Open a web page or a link',
  'Read or write other files',
  'Check for updates',
  'Send anything anywhere',
];
const STATES = {
  blocked: ['check', 'BLOCKED by the CSP'],
  reached: ['warn', 'REACHED THE NETWORK'],
  failed: ['warn', 'Failed, but not reported by the CSP'],
};
const CUSTOM_ADDRESS = 'Enter a full address, or leave it empty.';
const FINGERPRINT = /^[0-9a-f]{64}$/;

// ---- Offline proof ----

function proofRow(test) {
  const state = h('span', { class: 'proof-state' });
  const el = h(
    'li',
    { class: 'proof-row', id: `proof-${test.id}` },
    h('span', { class: 'proof-icon' }),
    h(
      'span',
      { class: 'proof-what' },
      h('span', { class: 'proof-name' }, test.name),
      h('span', { class: 'proof-url mono selectable' }, test.url),
    ),
    state,
  );
  const paint = (iconName, label, detail, cls = '') => {
    el.className = cls ? `proof-row ${cls}` : 'proof-row';
    el.firstChild.replaceChildren(icon(iconName, 18));
    append(
      clear(state),
      h('span', { class: 'proof-label' }, label),
      detail ? h('span', { class: 'proof-detail mono' }, detail) : null,
    );
  };
  paint('wifi', 'Not tried yet');
  return { el, paint };
}

function resultDetail(result) {
  if (result.state === 'blocked') return `directive ${result.directive}`;
  return result.state === 'reached' ? 'this must never happen' : 'no violation event';
}

function proofPanel() {
  const rows = Object.fromEntries(TESTS.map((t) => [t.id, proofRow(t)]));
  const summary = h('p', { class: 'proof-summary', id: 'proof-summary', hidden: true });
  const policyLabel = h('h3', { class: 'panel-title', id: 'csp-label' }, 'Content security policy');
  const policy = h(
    'pre',
    { class: 'csp mono selectable', id: 'csp-string', 'aria-labelledby': 'csp-label' },
    shortenHashes(CSP),
  );
  policy.dataset.full = CSP;
  const run = btn({
    label: 'Run the check',
    icon: 'wifi',
    variant: 'primary',
    id: 'proof-run',
    onClick: async () => {
      run.disabled = true;
      summary.hidden = true;
      try {
        const results = await runOfflineProof(
          (test) => rows[test.id].paint('wifi', 'Trying...'),
          (result) => {
            const [iconName, label] = STATES[result.state];
            rows[result.id].paint(iconName, label, resultDetail(result), result.state);
          },
        );
        const allBlocked = results.every((r) => r.state === 'blocked');
        summary.className = allBlocked ? 'proof-summary is-ok' : 'proof-summary is-bad';
        summary.replaceChildren(
          icon(allBlocked ? 'check' : 'warn', 18),
          h(
            'span',
            {},
            allBlocked
              ? `All ${results.length} attempts were stopped by the web view's own policy. No packet left this window.`
              : 'At least one attempt was not confirmed as blocked. Do not use this build.',
          ),
        );
        summary.hidden = false;
        const reported = results.find((r) => r.policy);
        if (reported) {
          policy.textContent = shortenHashes(reported.policy);
          policy.dataset.full = reported.policy;
          policyLabel.textContent = 'Policy the web view reported while blocking';
        }
      } finally {
        run.disabled = false;
        run.querySelector('.btn-label').textContent = 'Run it again';
      }
    },
  });
  return h(
    'section',
    { class: 'panel proof', id: 'proof', 'aria-labelledby': 'proof-title' },
    h(
      'div',
      { class: 'proof-head' },
      h(
        'div',
        {},
        h('h2', { class: 'display proof-title', id: 'proof-title' }, [
          "Don't trust the label. ",
          em('Check'),
          ' it.',
        ]),
        h(
          'p',
          { class: 'lede' },
          'The app tries three real connections to the internet right now. Each one should be refused before anything is sent.',
        ),
      ),
      run,
    ),
    h(
      'ul',
      { class: 'proof-rows' },
      TESTS.map((t) => rows[t.id].el),
    ),
    summary,
    h(
      'div',
      { class: 'proof-cols' },
      h('div', {}, policyLabel, policy),
      h(
        'div',
        {},
        h('h3', { class: 'panel-title' }, 'What this app is allowed to do'),
        h(
          'ul',
          { class: 'caps', id: 'caps-list' },
          PERMISSIONS.map((p) =>
            h(
              'li',
              {},
              h('code', { class: 'mono' }, p),
              h('span', { class: 'cap-words' }, COMMAND_WORDS[p] ?? ''),
            ),
          ),
        ),
      ),
      h(
        'div',
        {},
        h('h3', { class: 'panel-title' }, 'What it cannot do'),
        h(
          'ul',
          { class: 'cannot' },
          CANNOT.map((line) => h('li', {}, icon('x', 16, 'cannot-icon'), line)),
        ),
      ),
    ),
  );
}

// ---- Network ----

// The network chosen keeps the keyboard's focus across the redraw that its choice causes.
const focusNetworkChoice = () =>
  document
    .querySelector('#network [role="tab"][aria-selected="true"]')
    ?.focus({ preventScroll: true });

const isLive = (net) => Boolean(net.factory && net.implementation);

function networkPanel(ctx) {
  const net = activeNetwork();
  const settings = session.vault?.settings ?? {};
  const chosen = NETWORKS.some((n) => n.id === settings.network)
    ? settings.network
    : NETWORKS[0].id;
  const factory = input({
    value: settings.factory ?? '',
    placeholder: 'Leave empty to use the network above',
    mono: true,
  });
  const implementation = input({
    value: settings.implementation ?? '',
    placeholder: 'Leave empty to use the network above',
    mono: true,
  });
  const factoryField = field({
    label: 'Custom factory address',
    hint: 'Only for an advanced setup. The TavuFactory contract that creates accounts.',
    control: factory,
  });
  const implementationField = field({
    label: 'Custom implementation address',
    hint: 'The TavuAccount implementation the factory clones. Both fields are needed.',
    control: implementation,
  });
  // Empty is allowed; anything else must be an address, and one whose capitals match when it
  // has any, since a mistyped factory would show an address nobody controls.
  const readCustom = (f, control) => {
    const text = control.value.trim();
    const { error } = text ? checkAddress(text) : {};
    const shown = error && (error === MESSAGES.capitals ? error : CUSTOM_ADDRESS);
    f.setError(shown);
    return shown ? null : text;
  };
  const save = async () => {
    const f = readCustom(factoryField, factory);
    const i = readCustom(implementationField, implementation);
    if (f === null || i === null) return;
    await saveSettings({ factory: f, implementation: i });
    toast('Saved', 'ok', 1600);
  };
  return h(
    'section',
    { class: 'panel settings-section', id: 'network', 'aria-labelledby': 'net-title' },
    h(
      'div',
      { class: 'section-head' },
      h('h2', { class: 'panel-title', id: 'net-title' }, 'Network'),
      h(
        'span',
        { class: isLive(net) ? 'chip chip-ok' : 'chip', id: 'net-chip' },
        `${net.name}  ${net.chainId}`,
      ),
    ),
    h(
      'p',
      { class: 'lede' },
      'Account addresses are worked out from the network\u2019s factory address and your first key tree. They are not looked up: this app never goes online. The addresses come from the app\u2019s own config file.',
    ),
    segmented({
      label: 'Network',
      items: NETWORKS.map((n) => ({ id: n.id, label: n.name })),
      value: chosen,
      onChange: async (id) => {
        await saveSettings({ network: id, factory: '', implementation: '' });
        ctx.rerender('#network');
        focusNetworkChoice();
      },
    }),
    isLive(net)
      ? h('p', { class: 'net-status mono selectable', id: 'net-status' }, [
          `${net.name} is live: factory ${net.factory}.`,
        ])
      : notice('info', [
          h('strong', {}, `${net.name}: not live yet. `),
          'There is no Quorvel factory on this network, so no account address can be shown. You can still create and back up your seed.',
        ]),
    net.test
      ? notice('warn', [
          h('strong', {}, 'Test network. '),
          'This is a local copy of the chain used for testing. Never use a seed that holds real money here.',
        ])
      : null,
    h(
      'details',
      { class: 'net-adv', id: 'net-adv' },
      h('summary', {}, 'Custom addresses'),
      h(
        'div',
        { class: 'stack' },
        factoryField,
        implementationField,
        h(
          'div',
          { class: 'row' },
          btn({ label: 'Save', variant: 'primary', id: 'net-save', onClick: save }),
        ),
      ),
    ),
  );
}

// ---- Seed ----

/**
 * A dialog that asks for one password: the hidden user name, the password field (focused
 * first), optional `extra` content, and "Cancel" beside the submit button. `submit(password,
 * field)` runs while the button is disabled and gives true when the dialog may close.
 */
function passwordDialog(
  dialogs,
  { title, label, hint, autocomplete, goLabel, goId, extra, submit, onClose },
) {
  const control = input({ type: 'password', autocomplete, name: autocomplete });
  control.dataset.autofocus = '';
  const pw = field({ label, hint, control });
  const go = btn({ label: goLabel, variant: 'primary', type: 'submit', id: goId });
  const form = h(
    'form',
    {
      class: 'dialog-body',
      onSubmit: async (e) => {
        e.preventDefault();
        if (go.disabled) return;
        go.disabled = true;
        pw.setError('');
        let done = false;
        try {
          done = await submit(control.value, pw);
        } finally {
          go.disabled = false;
        }
        if (!done) return;
        control.value = '';
        dlg.close();
      },
    },
    hiddenUsername(),
    pw,
    extra ?? null,
    h(
      'div',
      { class: 'modal-actions' },
      btn({ label: 'Cancel', variant: 'ghost', onClick: () => dlg.close() }),
      go,
    ),
  );
  const dlg = dialogs.open(title, form, onClose);
  return dlg;
}

/** Asks for the vault password again; resolves true once it opens the vault, false otherwise. */
function confirmVaultPassword(title, hint, dialogs) {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (yes) => {
      if (answered) return;
      answered = true;
      resolve(yes);
    };
    passwordDialog(dialogs, {
      title,
      label: 'Vault password',
      hint,
      autocomplete: 'current-password',
      goLabel: 'Continue',
      submit: async (password, pw) => {
        if (await checkPassword(password)) {
          answer(true);
          return true;
        }
        pw.setError('Wrong password.');
        pw.control.select();
        return false;
      },
      onClose: () => answer(false),
    });
  });
}

function showWords(dialogs) {
  const words = seedToWords(session.seed);
  const grid = wordsGrid(words);
  let timer = null;
  const dlg = dialogs.open(
    'Your 24 words',
    h(
      'div',
      { class: 'dialog-body' },
      grid,
      notice(
        'warn',
        'Anyone who sees these can control the account. They hide again in 60 seconds.',
      ),
    ),
    () => {
      clearTimeout(timer);
      grid.replaceChildren();
    },
    true,
  );
  timer = setTimeout(() => dlg.close(), WORDS_SHOWN_MS);
}

function exportSeed(dialogs) {
  const fp = fingerprintOf();
  passwordDialog(dialogs, {
    title: 'Export encrypted seed',
    label: 'Password for the file',
    hint: `At least ${MIN_PASSWORD} characters. Use a different one from the vault password if you like.`,
    autocomplete: 'new-password',
    goLabel: 'Encrypt and save',
    goId: 'export-go',
    extra: notice(
      'info',
      'The file is AES-256-GCM encrypted with a key from your password (PBKDF2, 600,000 rounds). Keep it off the online computer.',
    ),
    submit: async (password, pw) => {
      const seed = session.seed?.slice();
      try {
        if (!seed) throw new Error('The vault is locked.');
        const file = await encryptSeed(seed, password, fp);
        const path = await saveFile(
          `quorvel-seed-${fp.toLowerCase()}.json`,
          utf8(JSON.stringify(file, null, 2)),
        );
        if (path) toast(`Saved ${path}`, 'ok', 4200);
        else toast('Not saved: the dialog was closed.', 'info', 4200);
        return true;
      } catch (err) {
        pw.setError(messageOf(err));
        return false;
      } finally {
        seed?.fill(0);
      }
    },
  });
}

function seedPanel(dialogs) {
  return h(
    'section',
    { class: 'panel settings-section', 'aria-labelledby': 'seed-title' },
    h(
      'div',
      { class: 'section-head' },
      h('h2', { class: 'panel-title', id: 'seed-title' }, 'Seed'),
      h('span', { class: 'chip', id: 'seed-chip' }, `Fingerprint ${fingerprintOf()}`),
    ),
    h(
      'p',
      { class: 'lede' },
      'Your 24 words are the master. An encrypted file is a convenience copy, protected by its own password.',
    ),
    h(
      'div',
      { class: 'row' },
      btn({
        label: 'Show my 24 words',
        icon: 'eye',
        id: 'show-words',
        onClick: async () => {
          const yes = await confirmVaultPassword(
            'Show recovery words',
            'Asked again, in case someone else is at this screen.',
            dialogs,
          );
          if (yes && session.unlocked) showWords(dialogs);
        },
      }),
      btn({
        label: 'Export encrypted seed file',
        icon: 'download',
        id: 'export-seed',
        onClick: () => exportSeed(dialogs),
      }),
    ),
  );
}

// ---- This computer ----

function wipeDialog(ctx, dialogs) {
  const typed = input({ placeholder: 'WIPE', mono: true });
  typed.dataset.autofocus = '';
  const go = btn({
    label: 'Erase everything',
    variant: 'danger',
    id: 'wipe-go',
    disabled: true,
    onClick: async () => {
      go.disabled = true;
      try {
        await wipe();
      } finally {
        go.disabled = typed.value.trim() !== 'WIPE';
      }
      dlg.close();
      toast('Vault erased', 'info');
      ctx.go('welcome');
    },
  });
  typed.addEventListener('input', () => {
    go.disabled = typed.value.trim() !== 'WIPE';
  });
  const dlg = dialogs.open(
    'Wipe this computer',
    h(
      'div',
      { class: 'dialog-body' },
      notice('danger', [
        h('strong', {}, 'This deletes the vault, the trees and the record of signed keys.'),
        ' Your 24 words can rebuild the keys, but not the record of which ones were used.',
      ]),
      field({ label: 'Type WIPE to confirm', control: typed }),
      h(
        'div',
        { class: 'modal-actions' },
        btn({ label: 'Cancel', variant: 'ghost', onClick: () => dlg.close() }),
        go,
      ),
    ),
  );
}

function computerPanel(ctx, dialogs) {
  const flags = session.flags ?? {};
  const rows = [
    ['Version', flags.version ?? ''],
    [
      'Vault location',
      flags.demo ? 'A throwaway folder (demo run)' : flags.data_dir || 'browser storage',
    ],
    ['Auto-lock', flags.demo ? 'off in demo runs' : 'after 10 minutes without use'],
    [
      'Rollback witness',
      h('span', { id: 'witness-state', text: witnessWords(session.witness).summary }),
    ],
    ['TPM counter', h('span', { id: 'tpm-state', text: tpmWords(session.tpm).summary })],
  ];
  if (FINGERPRINT.test(flags.executable_sha256 ?? '')) {
    rows.push([
      'Program fingerprint',
      h('span', { id: 'program-fingerprint' }, flags.executable_sha256),
      'program-fingerprint',
    ]);
  }
  return h(
    'section',
    { class: 'panel settings-section', 'aria-labelledby': 'computer-title' },
    h(
      'div',
      { class: 'section-head' },
      h('h2', { class: 'panel-title', id: 'computer-title' }, 'This computer'),
    ),
    kv(rows),
    witnessNotice(session.witness),
    tpmNotice(session.tpm),
    lockWarning(flags.data_dir_shared_locks, flags.data_dir_fs),
    h(
      'div',
      { class: 'row' },
      btn({ label: 'Lock now', icon: 'lock', id: 'lock-now', onClick: () => lock() }),
      btn({
        label: 'Wipe this computer',
        icon: 'trash',
        variant: 'danger',
        id: 'wipe',
        onClick: () => wipeDialog(ctx, dialogs),
      }),
    ),
  );
}

// The dialogs this screen opened; leaving the screen (locking included) closes them, so that no
// recovery word outlives the open vault.
function dialogSet() {
  const open = new Set();
  return {
    open(title, body, onClose, wide = false) {
      const dlg = modal(
        title,
        body,
        () => {
          open.delete(dlg);
          if (onClose) onClose();
        },
        wide,
      );
      open.add(dlg);
      return dlg;
    },
    closeAll() {
      for (const dlg of [...open]) dlg.close();
    },
  };
}

/** The Settings screen (route "settings"). */
export function settingsScreen(main, ctx) {
  const dialogs = dialogSet();
  main.append(
    h(
      'div',
      { class: 'page settings-page' },
      pageHeader({
        title: ['Settings and ', em('proof')],
        sub: 'The claims of this app, checked from inside it.',
      }),
      h(
        'div',
        { class: 'stack settings-stack' },
        proofPanel(),
        networkPanel(ctx),
        seedPanel(dialogs),
        computerPanel(ctx, dialogs),
      ),
    ),
  );
  // The rail's offline chip opens "#/settings?proof": the check is what the user came for.
  if (location.hash.includes('proof')) document.getElementById('proof-run').focus();
  // "Choose network" on Accounts opens "#/settings?network": the section, not the top of the page.
  if (location.hash.includes('network')) {
    document.getElementById('network').scrollIntoView({ block: 'start' });
    focusNetworkChoice();
  }
  return () => dialogs.closeAll();
}

export default settingsScreen;
