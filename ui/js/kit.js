// Building blocks every screen is made of: headers, buttons, fields, inputs, chips, tabs, the
// stepper, notices and key-value lists. Each returns a plain element (fields also carry
// `setError`), so screens compose them with `h` and keep no framework state.

import { h, icon, copyText } from './dom.js';

/** An emphasis element; inside a display heading it renders as the italic accent word. */
export function em(text) {
  return h('em', { class: 'accent' }, text);
}

/** A page header: a display heading made of `title` parts, an optional lede `sub` and an optional box of `actions`. */
export function pageHeader({ title, sub, actions } = {}) {
  const parts = Array.isArray(title) ? title : [title];
  return h(
    'header',
    { class: 'page-header' },
    h(
      'div',
      { class: 'page-heading' },
      h('h1', { class: 'display' }, parts),
      sub ? h('p', { class: 'lede' }, sub) : null,
    ),
    actions ? h('div', { class: 'page-actions' }, actions) : null,
  );
}

/** A button with classes `btn btn-<variant> btn-<size>`, an optional icon and its label in its own span. */
export function btn({
  label,
  icon: iconName,
  variant = 'ghost',
  size = 'md',
  onClick,
  type = 'button',
  disabled = false,
  ariaLabel,
  id,
  title,
} = {}) {
  return h(
    'button',
    {
      type,
      class: `btn btn-${variant} btn-${size}`,
      disabled,
      'aria-label': ariaLabel,
      id,
      title,
      onClick,
    },
    iconName ? icon(iconName, size === 'lg' ? 18 : 16) : null,
    label !== undefined && label !== null ? h('span', { class: 'btn-label' }, label) : null,
  );
}

/** A square icon-only button whose aria-label and tooltip are the label; extra properties pass to the element. */
export function iconBtn({ icon: iconName, label, onClick, class: cls, ...extra } = {}) {
  return h(
    'button',
    {
      type: 'button',
      ...extra,
      class: cls ? `icon-btn ${cls}` : 'icon-btn',
      'aria-label': label,
      title: label,
      onClick,
    },
    icon(iconName, 16),
  );
}

let idCounter = 0;

/** A page-unique id: the prefix, a hyphen and a counter that runs for the life of the page. */
export function nextId(prefix = 'f') {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

/**
 * A labelled field around a control, with an optional hint and an error line; the element offers
 * `setError(message)`. The error carries a warning icon, so it never rests on colour alone; it is
 * announced as an alert unless `announce` is false (a form that sums its errors up in one
 * message of its own).
 */
export function field({ label, hint, control, error, grow = false, announce = true } = {}) {
  if (!control.id) control.id = nextId();
  const hintId = `${control.id}-hint`;
  const errId = `${control.id}-err`;
  const errEl = h('p', { class: 'field-error', id: errId, role: announce ? 'alert' : undefined });
  const describedBy = hint ? `${hintId} ${errId}` : errId;
  control.setAttribute('aria-describedby', describedBy);
  const el = h(
    'div',
    { class: grow ? 'field grow' : 'field' },
    h('label', { class: 'field-label', for: control.id }, label),
    control,
    hint ? h('p', { class: 'field-hint', id: hintId }, hint) : null,
    errEl,
  );
  el.control = control;
  el.setError = (message) => {
    const text = message ? String(message) : '';
    errEl.replaceChildren(...(text ? [icon('warn', 14, 'field-error-icon'), text] : []));
    errEl.hidden = text === '';
    if (text) control.setAttribute('aria-invalid', 'true');
    else control.removeAttribute('aria-invalid');
  };
  el.setError(error);
  return el;
}

/** A text input with class `input` (plus `mono`); auto-capitalisation and correction off; `onInput` receives the value. */
export function input({
  value = '',
  placeholder = '',
  mono = false,
  type = 'text',
  onInput,
  autocomplete = 'off',
  inputmode,
  maxLength,
  name,
  spellcheck = false,
} = {}) {
  const el = h('input', {
    type,
    class: mono ? 'input mono' : 'input',
    placeholder: placeholder || undefined,
    autocomplete,
    autocapitalize: 'off',
    autocorrect: 'off',
    spellcheck: spellcheck ? 'true' : 'false',
    inputmode,
    maxlength: maxLength,
    name,
  });
  el.value = value;
  if (onInput) el.addEventListener('input', () => onInput(el.value));
  return el;
}

/** A drop-down with class `input select`; starts at `value` or the first option; `onChange` receives the new value. */
export function select({ options = [], value, onChange } = {}) {
  const el = h(
    'select',
    { class: 'input select' },
    options.map((o) => h('option', { value: o.value }, o.label)),
  );
  if (options.length) {
    const known = options.some((o) => String(o.value) === String(value));
    el.value = known ? String(value) : String(options[0].value);
  }
  if (onChange) el.addEventListener('change', () => onChange(el.value));
  return el;
}

/** A multi-line input (monospace unless asked otherwise), spell check and autocomplete off. */
export function textarea({ value = '', placeholder = '', rows = 6, mono = true, onInput } = {}) {
  const el = h('textarea', {
    class: mono ? 'input textarea mono' : 'input textarea',
    placeholder: placeholder || undefined,
    rows,
    spellcheck: 'false',
    autocomplete: 'off',
    autocapitalize: 'off',
    autocorrect: 'off',
  });
  el.value = value;
  if (onInput) el.addEventListener('input', () => onInput(el.value));
  return el;
}

/** An address in monospace (shortened unless `full`) with its whole form as tooltip and a tiny copy button. */
export function addrChip({ address, full = false, label = 'Copy address' } = {}) {
  const text = String(address);
  const shown = full || text.length <= 17 ? text : `${text.slice(0, 8)}...${text.slice(-6)}`;
  return h(
    'span',
    { class: 'addr-chip' },
    h('span', { class: 'addr mono selectable', title: text }, shown),
    iconBtn({
      icon: 'copy',
      label,
      class: 'tiny',
      onClick: () => copyText(text, 'Address copied'),
    }),
  );
}

/** A block with an optional picture, a title in the display face, a paragraph and an optional action. */
export function emptyState({ art, title, text, action } = {}) {
  return h(
    'div',
    { class: 'empty-state' },
    art ? h('div', { class: 'empty-art' }, art) : null,
    h('h2', { class: 'empty-title' }, title),
    text ? h('p', { class: 'empty-text' }, text) : null,
    action || null,
  );
}

/** A tab list of `items` (id, label, optional icon) with keyboard moves; `onChange` gets the chosen id on every choice. */
export function segmented({ items = [], value, onChange, label } = {}) {
  const tabs = [];
  const list = h('div', { class: 'segmented', role: 'tablist', 'aria-label': label });
  const choose = (index, focus) => {
    tabs.forEach((tab, i) => {
      tab.setAttribute('aria-selected', i === index ? 'true' : 'false');
      tab.tabIndex = i === index ? 0 : -1;
    });
    if (focus) tabs[index].focus();
    if (onChange) onChange(items[index].id);
  };
  items.forEach((item, i) => {
    const selected = item.id === value;
    const tab = h(
      'button',
      {
        type: 'button',
        role: 'tab',
        class: 'seg-tab',
        id: item.tabId,
        'aria-selected': selected ? 'true' : 'false',
        tabindex: selected ? '0' : '-1',
        data: { id: item.id },
        onClick: () => choose(i, false),
      },
      item.icon ? icon(item.icon, 16) : null,
      h('span', {}, item.label),
    );
    tabs.push(tab);
    list.appendChild(tab);
  });
  // With no valid value the first tab must still be reachable by Tab.
  if (tabs.length && !items.some((it) => it.id === value)) tabs[0].tabIndex = 0;
  list.addEventListener('keydown', (e) => {
    const at = tabs.indexOf(document.activeElement);
    if (at < 0 || tabs.length === 0) return;
    let to = null;
    if (e.key === 'ArrowRight') to = (at + 1) % tabs.length;
    else if (e.key === 'ArrowLeft') to = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = tabs.length - 1;
    if (to === null) return;
    e.preventDefault();
    choose(to, true);
  });
  return list;
}

/** An ordered progress list: steps before `current` done with a tick, the current one marked now. */
export function stepper(steps, current) {
  return h(
    'ol',
    { class: 'stepper', 'aria-label': 'Progress' },
    steps.map((name, i) => {
      const state = i < current ? 'done' : i === current ? 'now' : 'todo';
      return h(
        'li',
        { class: `step step-${state}`, 'aria-current': i === current ? 'step' : undefined },
        h('span', { class: 'step-num' }, i < current ? icon('check', 12) : String(i + 1)),
        h('span', { class: 'step-name' }, name),
      );
    }),
  );
}

const NOTICE_ICON = { danger: 'warn', warn: 'warn', ok: 'check' };

/** A notice box of `kind` ("danger", "warn", "ok", "info") with its icon and the children as body. */
export function notice(kind, ...children) {
  return h(
    'div',
    { class: `notice notice-${kind}`, role: kind === 'danger' ? 'alert' : 'note' },
    icon(NOTICE_ICON[kind] || 'key', 18, 'notice-icon'),
    h('div', { class: 'notice-body' }, children),
  );
}

/** A description list from rows of [key, value, class?]; values are monospace and selectable. */
export function kv(rows) {
  return h(
    'dl',
    { class: 'kv' },
    rows.map(([key, value, cls]) => [
      h('dt', {}, key),
      h('dd', { class: cls ? `mono selectable ${cls}` : 'mono selectable' }, value),
    ]),
  );
}

/**
 * Moves focus to the first heading inside `root` without scrolling, so that a screen reader
 * announces it. The heading takes focus only from script (tab index -1), never by Tab.
 */
export function focusHeading(root) {
  const heading = root.querySelector('h1, h2, h3');
  if (!heading) return;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}

/** A visually hidden, read-only user name input so password managers and checkers find one beside the password. */
export function hiddenUsername() {
  const el = h('input', {
    type: 'text',
    name: 'username',
    autocomplete: 'username',
    class: 'visually-hidden',
    readonly: true,
    tabindex: '-1',
    'aria-hidden': 'true',
  });
  el.value = 'Quorvel vault';
  el.defaultValue = 'Quorvel vault';
  return el;
}

/** The recovery words as a numbered grid (two-digit numbers); the words can be selected. */
export function wordsGrid(words) {
  return h(
    'ol',
    { class: 'words-grid', 'aria-label': 'Recovery words' },
    words.map((w, i) =>
      h(
        'li',
        { class: 'word' },
        h('span', { class: 'word-num mono', text: String(i + 1).padStart(2, '0') }),
        h('span', { class: 'word-text mono selectable', text: w }),
      ),
    ),
  );
}
