// The bridge as unit tests see it: no host. The session's tests hand it a fake platform of their own;
// anything that reaches this module instead is a test that forgot to.

const absent = (name) => () => Promise.reject(`no host in unit tests: ${name}`);

/** Never in the host here. */
export const inHost = false;
export const KEY_CHAIN_ID = 4663;
export const flags = absent('flags');
export const vaultLoad = absent('vaultLoad');
export const vaultSave = absent('vaultSave');
export const vaultWipe = absent('vaultWipe');
export const buildTree = absent('buildTree');
export const saveFile = absent('saveFile');

/** Standard Base64 with padding, through Node's own encoder. */
export function b64enc(bytes) {
  return Buffer.from(bytes).toString('base64');
}

/** Octets of standard Base64 text. */
export function b64dec(text) {
  return new Uint8Array(Buffer.from(text, 'base64'));
}
