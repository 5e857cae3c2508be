// Restore flow: 24 recovery words typed or pasted (with suggestions from the word list and the
// checksum checked as soon as all 24 are there), the vault password, how many accounts were used
// on the seed, and the rebuild of every one of those accounts. Every restored tree passes over a
// few keys at its first signing (`restoreFromSeed`): the computer the words came from, or another
// one restored from them, may hold a signature the chain has not seen yet.
//
// Why ask here rather than offer each missing account later on Accounts: an account is nothing
// but its index under the seed, so one number rebuilds them all, in order and with the addresses
// they had, while the user is restoring and knows what was lost. The signer never reaches the
// chain, so it cannot tell a used account from one never made: an offer on Accounts ("Bring back
// Account 4") would stand there for ever on every vault. Too small a number is mended later with
// "New account", which takes the next index, as the note on Accounts says.

import { clear, h, icon } from '../dom.js';
import { btn, em, field, focusHeading, input, select, stepper } from '../kit.js';
import { PASS_OVER_KEYS } from '../ledger.js';
import { restoreFromSeed, saveSettings, session } from '../state.js';
import { NETWORKS, WORDLIST, fingerprint, wordsToSeed } from '../vendor/tavu-sdk.js';
import { noteRestored } from './accounts.js';
import { buildStep } from './build-step.js';
import { messageOf } from '../message.js';
import { gateShell } from './gate-shell.js';
import { passwordStepView } from './password-step.js';

const STEPS = ['Words', 'Password', 'Keys'];
const CELLS = 24;
/**
 * The most accounts a restore rebuilds. Every account's tree adds 87 kB to the vault, and every
 * save writes the whole vault; a hundred accounts are already far more than one seed is used for.
 */
export const MAX_RESTORED_ACCOUNTS = 100;
const MAX_SUGGESTIONS = 6;
const CHECKSUM_TEXT = 'checksum mismatch: a word is wrong or out of order';
// Pasted lists come separated by spaces, line breaks, commas or semicolons, numbered or not
// ("1. fabric", "2) problem", "3:symptom").
const SEPARATORS = /[\s,;]+/;
const NUMBERING = /^\d+[.):]?/;
// No listed word has more than 8 letters; a cell holds a few more, so that what was typed
// wrong still shows, and never a whole pasted page.
const MAX_WORD = 24;

let wordSet = null;
const isListed = (w) => (wordSet ||= new Set(WORDLIST)).has(w);

/** The first six words of the list, in list order, that begin with `query` (none when empty). */
export function suggestionsFor(query) {
  if (!query) return [];
  const out = [];
  for (const w of WORDLIST) {
    if (w.startsWith(query)) {
      out.push(w);
      if (out.length === MAX_SUGGESTIONS) break;
    }
  }
  return out;
}

/** The pieces of a pasted text: split at white space, commas and semicolons. */
export function pastedPieces(text) {
  return text.split(SEPARATORS).filter(Boolean);
}

/**
 * The words of a pasted text: its pieces with list numbering ("1", "2.", "3)", "4:", also
 * written against the word) taken off, empty ones dropped, lowered and cut to the cell's length.
 */
export function pastedWords(text) {
  return pastedPieces(text)
    .map((p) => p.replace(NUMBERING, ''))
    .filter(Boolean)
    .map((p) => p.toLowerCase().slice(0, MAX_WORD));
}

/** The sentence naming the cells whose words are not in the list ("Word 3 ...", "Words 3, 5 and 7 ..."). */
export function unlistedText(cells) {
  if (cells.length === 1) return `Word ${cells[0]} is not in the word list.`;
  const head = cells.slice(0, -1).join(', ');
  return `Words ${head} and ${cells[cells.length - 1]} are not in the word list.`;
}

/** The status sentence for a failed decode of 24 words. */
export function decodeFailure(err) {
  const msg = messageOf(err);
  if (msg === CHECKSUM_TEXT) {
    return 'The checksum does not match: a word is wrong or out of order. Check each word against your paper.';
  }
  return `${msg.charAt(0).toUpperCase()}${msg.slice(1)}.`;
}

/** Why a restored tree passes over keys, in one sentence for the restore screen. */
export const PASS_OVER_TEXT = `At its first signing, each restored tree passes over ${PASS_OVER_KEYS} keys after the chain's next one: the computer these words came from, or another restored from them, may hold a signature the chain has not seen yet, and a key must never sign twice.`;

/** The number of accounts to rebuild from its text, or null unless a whole number from 1 to 100. */
export function parseAccountCount(text) {
  const t = text.trim();
  if (!/^[0-9]+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= MAX_RESTORED_ACCOUNTS ? n : null;
}

// The network a restore starts on unless the user picks another: the first one, or the fork in a
// demo run, which is fork only.
const defaultNetwork = () => (session.flags.demo ? 'fork' : NETWORKS[0].id);

// The last step's word on the network whose addresses Accounts shows.
function networkNote(id) {
  const name = NETWORKS.find((n) => n.id === id)?.name ?? id;
  return `Addresses are shown for ${name}; Settings, Network changes it.`;
}

/** The restore flow (route "restore"). */
export function restoreScreen(main, ctx) {
  ctx.holdFlow(true);
  let seed = null;
  let password = null;
  let accountCount = 1;
  let network = defaultNetwork();
  const dropSeed = () => {
    if (seed) seed.fill(0);
    seed = null;
  };

  const show = (step, content) => {
    clear(main);
    main.scrollTop = 0;
    main.append(gateShell(content, { compact: true, stepper: stepper(STEPS, step) }));
  };
  const leave = () => {
    ctx.go('welcome');
    ctx.holdFlow(false);
  };

  const wordsStep = () => {
    dropSeed();
    const list = h('ul', {
      class: 'rw-list',
      id: 'rw-list',
      role: 'listbox',
      'aria-label': 'Word suggestions',
      hidden: true,
    });
    const status = h('p', {
      class: 'rw-status',
      role: 'status',
      text: 'Type or paste your 24 words.',
    });
    const next = btn({
      label: 'Continue',
      variant: 'primary',
      size: 'lg',
      id: 'restore-next',
      disabled: true,
      onClick: () => passwordStep(),
    });
    const cells = [];
    const boxes = [];
    let openFor = -1;
    let matches = [];
    let active = 0;
    let query = '';

    const wordOf = (i) => cells[i].value.trim().toLowerCase();
    const focusCell = (i) => {
      if (i < CELLS) cells[i].focus();
    };

    const closeList = () => {
      if (openFor >= 0) {
        cells[openFor].setAttribute('aria-expanded', 'false');
        cells[openFor].removeAttribute('aria-activedescendant');
      }
      openFor = -1;
      matches = [];
      list.hidden = true;
      list.replaceChildren();
    };

    const drawList = () => {
      list.replaceChildren(
        ...matches.map((w, k) =>
          h(
            'li',
            {
              id: `rw-opt-${k}`,
              class: k === active ? 'rw-opt active' : 'rw-opt',
              role: 'option',
              'aria-selected': k === active ? 'true' : 'false',
              // A press on a suggestion must not take focus away from the cell.
              onMousedown: (e) => {
                e.preventDefault();
                accept(k);
              },
            },
            h('strong', { text: w.slice(0, query.length) }),
            w.slice(query.length),
          ),
        ),
      );
      cells[openFor].setAttribute('aria-activedescendant', `rw-opt-${active}`);
    };

    const openList = (i) => {
      query = wordOf(i);
      const found = suggestionsFor(query);
      if (!found.length || (found.length === 1 && found[0] === query)) {
        closeList();
        return;
      }
      if (openFor >= 0 && openFor !== i) closeList();
      openFor = i;
      matches = found;
      active = 0;
      drawList();
      const box = boxes[i];
      const wrap = box.parentElement.getBoundingClientRect();
      const r = box.getBoundingClientRect();
      list.style.top = `${r.bottom - wrap.top + 4}px`;
      list.style.left = `${r.left - wrap.left}px`;
      list.style.minWidth = `${r.width}px`;
      list.hidden = false;
      cells[i].setAttribute('aria-expanded', 'true');
    };

    // The status says where things stand; once it has a verdict (or names a wrong word) it is
    // brought into view, so that a typo never goes unseen below the fold.
    const say = (text, verdict) => {
      status.textContent = text;
      status.classList.toggle('is-ok', verdict === 'ok');
      status.classList.toggle('is-bad', verdict === 'bad');
      if (verdict) status.scrollIntoView({ block: 'nearest' });
    };

    const validate = () => {
      const words = cells.map((_, i) => wordOf(i));
      const flagged = [];
      cells.forEach((c, i) => {
        const bad = words[i] !== '' && !isListed(words[i]) && document.activeElement !== c;
        c.classList.toggle('invalid', bad);
        boxes[i].classList.toggle('flagged', bad);
        if (bad) {
          c.setAttribute('aria-invalid', 'true');
          flagged.push(i + 1);
        } else c.removeAttribute('aria-invalid');
      });
      next.disabled = true;
      dropSeed();
      const n = words.filter((w) => w !== '').length;
      if (n < CELLS) {
        const count = `${n} of 24 words.`;
        if (flagged.length) say(`${count} ${unlistedText(flagged)}`, 'bad');
        else say(count);
        return;
      }
      try {
        seed = wordsToSeed(words);
        const fp = fingerprint(seed).slice(2).toUpperCase();
        say(`Checksum matches. Seed fingerprint ${fp}.`, 'ok');
        next.disabled = false;
      } catch (err) {
        dropSeed();
        say(decodeFailure(err), 'bad');
      }
    };

    const accept = (k) => {
      const i = openFor;
      if (i < 0 || !matches[k]) return;
      cells[i].value = matches[k];
      closeList();
      focusCell(i + 1);
      validate();
    };

    for (let i = 0; i < CELLS; i++) {
      const num = String(i + 1).padStart(2, '0');
      const cell = h('input', {
        class: 'input mono rw-input',
        id: `rw-${i}`,
        type: 'text',
        role: 'combobox',
        'aria-label': `Word ${i + 1}`,
        'aria-autocomplete': 'list',
        'aria-haspopup': 'listbox',
        'aria-expanded': 'false',
        'aria-controls': 'rw-list',
        autocomplete: 'off',
        autocapitalize: 'off',
        autocorrect: 'off',
        spellcheck: 'false',
        maxlength: String(MAX_WORD),
        onInput: () => {
          openList(i);
          validate();
        },
        onKeydown: (e) => {
          if (openFor === i) {
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              active = (active + (e.key === 'ArrowDown' ? 1 : matches.length - 1)) % matches.length;
              drawList();
              return;
            }
            if (e.key === 'Enter' || (e.key === 'Tab' && !e.shiftKey)) {
              e.preventDefault();
              accept(active);
              return;
            }
            if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              closeList();
              return;
            }
          }
          if (e.key === ' ' && wordOf(i) !== '') {
            e.preventDefault();
            focusCell(i + 1);
            return;
          }
          if (e.key === 'Enter' && openFor < 0 && !next.disabled) {
            e.preventDefault();
            passwordStep();
          }
        },
        onPaste: (e) => {
          const text = e.clipboardData ? e.clipboardData.getData('text') : '';
          if (pastedPieces(text).length < 2) return;
          e.preventDefault();
          const words = pastedWords(text);
          for (let k = 0; k < words.length && i + k < CELLS; k++) cells[i + k].value = words[k];
          closeList();
          validate();
        },
        onBlur: () => {
          setTimeout(() => {
            // A cell taken away with its step (Enter in the last word goes on) checks nothing:
            // the words' seed now belongs to the next step.
            if (!cell.isConnected || document.activeElement === cell) return;
            if (openFor === i) closeList();
            validate();
          }, 0);
        },
      });
      cells.push(cell);
      boxes.push(
        h(
          'div',
          { class: 'rw-cell' },
          h('span', { class: 'rw-num mono', 'aria-hidden': 'true', text: num }),
          cell,
          icon('warn', 14, 'rw-flag'),
        ),
      );
    }

    show(0, [
      h('h1', { class: 'display gate-title' }, 'Restore from ', em('24'), ' words.'),
      h('p', {
        class: 'lede',
        text: 'Type each word, or paste all 24 into the first box. Suggestions come from the standard word list, offline.',
      }),
      h('div', { class: 'rw-wrap' }, h('div', { class: 'rw-grid' }, boxes), list),
      status,
      h(
        'div',
        { class: 'gate-actions' },
        next,
        btn({ label: 'Back', variant: 'quiet', id: 'restore-back', onClick: leave }),
      ),
    ]);
    cells[0].focus();
  };

  const passwordStep = () => {
    if (!seed) return;
    const count = input({ mono: true, value: '1', inputmode: 'numeric', name: 'accounts-used' });
    const countField = field({
      label: 'Accounts used on this seed',
      hint: 'Rebuilt in the order they were made. Not sure? Keep 1: "New account" brings back the next one later.',
      control: count,
    });
    // The accounts' addresses come from the network they live on: asked here, so that Accounts
    // shows them as soon as the keys are rebuilt. A demo run is fork only and asks nothing.
    const networkChoice = select({
      options: NETWORKS.map((n) => ({ value: n.id, label: n.name })),
      value: network,
      onChange: (id) => {
        network = id;
      },
    });
    networkChoice.id = 'restore-network';
    const networkField = session.flags.demo
      ? null
      : field({ label: 'Network your accounts are on', control: networkChoice });
    let accounts = null;
    const step = passwordStepView({
      extra: h(
        'div',
        { class: 'restore-numbers' },
        countField,
        h(
          'div',
          { class: 'restore-side' },
          networkField,
          h('p', { class: 'fine', id: 'restore-pass-over', text: PASS_OVER_TEXT }),
        ),
      ),
      label: 'Rebuild my keys',
      id: 'restore-password-next',
      check: () => {
        accounts = parseAccountCount(count.value);
        countField.setError(
          accounts === null
            ? `Enter a whole number of accounts from 1 to ${MAX_RESTORED_ACCOUNTS}.`
            : '',
        );
        return accounts !== null;
      },
      onPassword: (pw) => {
        password = pw;
        accountCount = accounts;
        keysStep();
      },
    });
    show(1, step.nodes);
    step.first.focus();
  };

  const keysStep = () => {
    const total = accountCount;
    // Which account's tree the bar shows, while there is more than one.
    const which = h('p', { class: 'build-which mono', id: 'build-which', hidden: total === 1 });
    const building = (k) => {
      which.textContent = `Account ${k + 1} of ${total}`;
    };
    building(0);
    const step = buildStep({
      title: ['Rebuilding your ', em('keys'), '.'],
      lede:
        total === 1
          ? 'Deriving the same 1,024 one-time keys from your words. Same words, same keys, same root.'
          : `Deriving the keys of your ${total} accounts from your words, 1,024 for each. Same words, same keys, same roots.`,
      run: async (progress) => {
        const pw = password;
        password = null;
        const engine = await restoreFromSeed(seed, pw, total, (k, of, f) => {
          building(k);
          progress(f);
        });
        if (network !== session.vault.settings.network) await saveSettings({ network });
        if (total > 1) which.textContent = `${total} accounts rebuilt`;
        return engine;
      },
      doneLabel: 'Open my accounts',
      stored: `${total === 1 ? 'Tree root stored in your vault.' : `Tree roots of all ${total} accounts stored in your vault.`} ${networkNote(network)}`,
      onDone: () => {
        dropSeed();
        noteRestored(total);
        ctx.go('accounts');
        ctx.holdFlow(false);
      },
    });
    // Beside the key counter of the tree under way.
    step.querySelector('.build-head').append(which);
    show(2, [step]);
    focusHeading(main);
  };

  wordsStep();
  return () => {
    dropSeed();
    password = null;
  };
}

export default restoreScreen;
