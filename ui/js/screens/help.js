// Help: the whole method in six plain steps and three common questions. Text only: no links and
// no outside addresses.

import { h } from '../dom.js';
import { em, pageHeader } from '../kit.js';
import { ROTATE_ADVICE } from '../key-levels.js';

const STEPS = [
  [
    'Make the keys here',
    'Your 24 words become 1,024 one-time keys and one root that stands for all of them. The words and the keys never leave this computer.',
  ],
  [
    'The online side asks',
    [
      'On the connected computer, the companion\u2019s ',
      h('code', { class: 'mono' }, 'tavu'),
      ' command reads your account from the chain and shows a request: the next nonce, the next key not yet used, and what to sign.',
    ],
  ],
  [
    'Bring the request here',
    'Scan its animated QR code with this computer\u2019s camera, paste its text (as the terminal printed it, broken lines and all), or open its file. A request holds no secret.',
  ],
  [
    'Read what you are signing',
    [
      'Quorvel puts the action in plain words and lists every check it ran. Calls it cannot explain show in red. Compare its check code with the one ',
      h('code', { class: 'mono' }, 'tavu'),
      ' printed beside the request for the same key number. A different code for the same key means the request was changed on the way: do not sign it. You confirm by holding a button.',
    ],
  ],
  [
    'One key signs, then it is retired',
    'Quorvel burns the key in its own record first, then signs. The contract accepts each key one time and refuses it forever after. A quantum computer that learns a spent key learns nothing it can use.',
  ],
  [
    'Hand the signature back',
    `The signature leaves as an animated QR code or a file, and the online computer sends it (tavu relay takes the file or the frames as text). Closed before it is saved, it is not lost: the next request for that account offers it again. ${ROTATE_ADVICE}`,
  ],
];

const QUESTIONS = [
  [
    'If you lose the computer',
    'Type your 24 words into Restore on another computer. The same keys come back, and Quorvel then follows the chain\u2019s next key number, passing over a few keys in each tree at its first signing in case the lost computer left a signature the chain has not seen.',
  ],
  [
    'If a request looks old',
    'Quorvel refuses it. If this computer already signed a higher nonce, an old request could lead to a key being used twice.',
  ],
  [
    'Why there is no internet here',
    'A signer that cannot connect cannot leak. You can check it yourself under Settings, in the offline proof.',
  ],
  [
    'If ether from a contract does not arrive',
    'A contract that pays with only 2,300 gas (Solidity\u2019s transfer or send) cannot pay this account: its first step costs 2,600. Ask for a plain call that passes on its gas, or a transaction whose access list names the account contract.',
  ],
];

/** The Help screen (route "help"). */
export function helpScreen(main) {
  main.append(
    // Text only, so the page itself takes focus: keyboard users can then scroll it.
    h(
      'article',
      { class: 'page help-page', tabindex: '0', 'aria-label': 'How it works' },
      pageHeader({ title: ['How it ', em('works')], sub: 'Six steps, in plain words.' }),
      h(
        'ol',
        { class: 'help-steps' },
        STEPS.map(([title, text], i) =>
          h(
            'li',
            { class: 'help-step' },
            h('span', { class: 'help-num mono' }, String(i + 1).padStart(2, '0')),
            h('h2', { class: 'help-title' }, title),
            h('p', { class: 'help-text' }, text),
          ),
        ),
      ),
      h('hr', { class: 'rule' }),
      h(
        'div',
        { class: 'help-questions' },
        QUESTIONS.map(([title, text]) =>
          h(
            'section',
            { class: 'help-question' },
            h('h2', { class: 'help-q' }, title),
            h('p', {}, text),
          ),
        ),
      ),
    ),
  );
}

export default helpScreen;
