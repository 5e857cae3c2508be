// Welcome: the first screen of a computer that holds no vault yet.

import { h, icon } from '../dom.js';
import { btn, em } from '../kit.js';
import { gateShell } from './gate-shell.js';

const PROMISES = [
  'No network access. Not even to check for updates.',
  'Keys are made on this computer and never leave it.',
  'Open source, and the same signature scheme the contract checks.',
];

/** The welcome screen: make a new seed or restore one from 24 words. */
export function welcomeScreen(main, ctx) {
  main.append(
    gateShell([
      h('h1', { class: 'display gate-title' }, 'Every key signs ', em('once'), '.'),
      h('p', {
        class: 'lede',
        text: 'The offline signer for Quorvel accounts. It makes your 24 words and your key tree, shows each action in plain words, signs it, and hands the signature out as a QR code or a file.',
      }),
      h(
        'div',
        { class: 'gate-actions' },
        btn({
          label: 'Create a new seed',
          icon: 'plus',
          variant: 'primary',
          size: 'lg',
          id: 'welcome-create',
          onClick: () => ctx.go('create'),
        }),
        btn({
          label: 'Restore from 24 words',
          variant: 'ghost',
          size: 'lg',
          id: 'welcome-restore',
          onClick: () => ctx.go('restore'),
        }),
      ),
      h(
        'ul',
        { class: 'gate-promises' },
        PROMISES.map((text) => h('li', null, icon('check', 16, 'tick'), h('span', { text }))),
      ),
    ]),
  );
}

export default welcomeScreen;
