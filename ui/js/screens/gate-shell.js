// Gate layout: the two-column frame of the screens shown while no vault is open. The left
// column carries the brand (with the flow's stepper beside it) and the screen's content; the
// right one is the ring art.

import { h } from '../dom.js';

/**
 * The gate frame around `content` (an element or list); `compact` for the wider flows, whose
 * `stepper` shares the top row with the brand so that the step itself keeps the height.
 */
export function gateShell(content, { compact = false, stepper = null } = {}) {
  return h(
    'div',
    { class: compact ? 'gate gate-compact' : 'gate' },
    h(
      'div',
      { class: 'gate-col' },
      h(
        'div',
        { class: 'gate-top' },
        h(
          'div',
          { class: 'gate-brand' },
          h('img', { src: 'img/ring-96.png', width: '28', height: '28', alt: '' }),
          h('span', { class: 'gate-name', text: 'Quorvel' }),
        ),
        stepper,
      ),
      content,
    ),
    h(
      'div',
      { class: 'gate-art', 'aria-hidden': 'true' },
      h('img', { src: 'img/ring-1024.png', alt: '', width: '1024', height: '1024' }),
    ),
  );
}
