// The page's bridge to the host: the one module that knows whether the page runs inside the
// host or in a plain browser, where each command has a local replacement (local storage for
// the vault, a download for saved files).
import { VERSION } from './vendor/policy.js';

const bridge = globalThis.__QUORVEL_BRIDGE__;

/** True when the host's bridge object is present. */
export const inHost = Boolean(bridge);

/** The chain id of key derivation. */
export const KEY_CHAIN_ID = 4663;

const VAULT_KEY = 'quorvel.vault';
const VAULT_MAGIC = [0x54, 0x41, 0x56, 0x55, 0x56, 0x4c, 0x54, 0x31]; // "TAVUVLT1"
const B64_SLICE = 32768;

// A failed command rejects with the host's one line of text, as a plain text value.
async function invoke(command, args, headers) {
  try {
    return await bridge.invoke(command, args, headers);
  } catch (failure) {
    throw typeof failure === 'string' ? failure : (failure?.message ?? String(failure));
  }
}

/** Standard Base64 (with padding) of a byte array. */
export function b64enc(bytes) {
  let chars = '';
  for (let at = 0; at < bytes.length; at += B64_SLICE) {
    chars += String.fromCharCode.apply(null, bytes.subarray(at, at + B64_SLICE));
  }
  return btoa(chars);
}

/** The byte array of a standard Base64 text; throws on anything else. */
export function b64dec(text) {
  const chars = atob(text);
  const bytes = new Uint8Array(chars.length);
  for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
  return bytes;
}

/** The start-up flags: demo run, demo seed, version, platform and data directory. */
export async function flags() {
  if (inHost) return invoke('app_flags');
  return {
    demo: new URLSearchParams(globalThis.location?.search ?? '').has('demo'),
    version: VERSION,
    platform: 'browser',
    data_dir: 'browser storage',
  };
}

/** The stored vault blob, or undefined when there is none. */
export async function vaultLoad() {
  if (inHost) {
    const bytes = await invoke('vault_load');
    return bytes.length > 0 ? bytes : undefined;
  }
  const text = localStorage.getItem(VAULT_KEY);
  return text ? b64dec(text) : undefined;
}

/** Stores a vault blob, refusing anything that does not begin with the vault magic. */
export async function vaultSave(bytes) {
  if (!(bytes instanceof Uint8Array) || !VAULT_MAGIC.every((octet, i) => bytes[i] === octet)) {
    throw new Error('refusing to save something that is not a vault');
  }
  if (inHost) {
    await invoke('vault_save', bytes);
    return;
  }
  localStorage.setItem(VAULT_KEY, b64enc(bytes));
}

/** Removes the stored vault. */
export async function vaultWipe() {
  if (inHost) {
    await invoke('vault_wipe');
    return;
  }
  localStorage.removeItem(VAULT_KEY);
}

/**
 * Hands a file to the user: inside the host through the "Save as" dialog (mode "dialog") or
 * into the program's documents folder (mode "documents"), resolving to the path written or ""
 * when the dialog was closed; in a browser as a download, resolving to "(downloaded)".
 */
export async function saveFile(name, bytes, options = {}) {
  if (inHost) {
    return invoke('save_file', bytes, {
      'x-file-name': encodeURIComponent(name),
      'x-save-mode': options.mode ?? 'dialog',
    });
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
  return '(downloaded)';
}
