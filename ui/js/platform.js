// The page's bridge to the host: the one module that knows whether the page runs inside the
// host or in a plain browser, where each command has a local replacement (local storage for
// the vault, a download for saved files).
import { VERSION } from './vendor/policy.js';
import { keccak } from './vendor/tavu-sdk.js';

const bridge = globalThis.__QUORVEL_BRIDGE__;

/** True when the host's bridge object is present. */
export const inHost = Boolean(bridge);

/** The chain id of key derivation. */
export const KEY_CHAIN_ID = 4663;

const VAULT_KEY = 'quorvel.vault';
const VAULT_MAGIC = [0x54, 0x41, 0x56, 0x55, 0x56, 0x4c, 0x54, 0x31]; // "TAVUVLT1"
const B64_SLICE = 32768;

// A failed command rejects with the host's one line of text, as a plain text value.
async function hostCall(method, command, args, headers) {
  try {
    return await bridge[method](command, args, headers);
  } catch (failure) {
    throw typeof failure === 'string' ? failure : (failure?.message ?? String(failure));
  }
}

const invoke = (command, args, headers) => hostCall('invoke', command, args, headers);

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

/**
 * The start-up flags: demo run, demo seed, version, platform and data directory. Inside the host
 * also `data_dir_fs`, the data directory's file system ("ext2/3/4", "overlay", "nfs", ... or
 * null), and `data_dir_shared_locks`: false where the folder lock that keeps a second copy of the
 * program off the vault may not hold (overlay, FUSE, NFS, SMB), which Settings should warn of;
 * true where it holds; null when unknown. A plain browser gives neither.
 */
export async function flags() {
  if (inHost) return invoke('app_flags');
  return {
    demo: new URLSearchParams(globalThis.location?.search ?? '').has('demo'),
    version: VERSION,
    platform: 'browser',
    data_dir: 'browser storage',
  };
}

/**
 * The stored vault: undefined when there is none, else { bytes, backup }. `backup` is null when
 * the bytes are the current vault file's, and { time } (the backup file's modification time in
 * milliseconds since 1970) when they come from the backup file, which holds the vault as it was
 * before the last save. Inside the host that happens when the current file cannot be read as a
 * vault (the host then tells the user itself before it answers), or when asked for with
 * `from: 'backup'` (no message: the page tells the user). With `from: 'backup'` the result is
 * the backup or undefined. Outside the host there is no backup: `backup` is always null, and
 * `from: 'backup'` gives undefined.
 */
export async function vaultLoad({ from } = {}) {
  const wantBackup = from === 'backup';
  if (inHost) {
    const answer = await hostCall('invokeWithHeaders', 'vault_load', wantBackup ? { from } : {});
    if (answer.value.length === 0) return undefined;
    const time = answer.headers['x-vault-backup-time'];
    return { bytes: answer.value, backup: time === undefined ? null : { time: Number(time) } };
  }
  if (wantBackup) return undefined;
  const text = localStorage.getItem(VAULT_KEY);
  return text ? { bytes: b64dec(text), backup: null } : undefined;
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

const WITNESS_KEY = 'quorvel.witness.';
const WITNESS_MAX = 65536;
const WITNESS_PREFIX_USE = 'could not use the witness: ';
const WITNESS_PREFIX_SAVE = 'could not save the witness: ';

const witnessHeaders = (id, op) => ({ 'x-witness-id': String(id), 'x-witness-op': op });

// Outside the host the same checks as the host's, failing with the same texts.
function checkWitnessId(id) {
  if (typeof id !== 'string' || !/^[0-9a-f]{32}$/.test(id)) throw `${WITNESS_PREFIX_USE}bad id`;
}

/**
 * The rollback witness of the seed whose id is `id` (32 lower-case hexadecimal digits):
 * { bytes, state, reason }. `state` is "present" (`bytes` is the record, possibly empty),
 * "missing", or "unreadable" (something else is at its name, or it is over 64 KiB, or it cannot
 * be read; `reason` says which in lower case). `bytes` is empty and `reason` '' unless they apply.
 * Inside the host the record is a file of the user's state folder, outside every data folder; in a
 * plain browser it is kept in local storage under "quorvel.witness." + id. Fails with "could not
 * use the witness: bad id", "unknown path" or "could not read the witness: ..." (plain texts).
 */
export async function witnessLoad(id) {
  if (inHost) {
    const answer = await hostCall(
      'invokeWithHeaders',
      'vault_witness',
      {},
      witnessHeaders(id, 'load'),
    );
    return {
      bytes: answer.value,
      state: answer.headers['x-witness-state'],
      reason: answer.headers['x-witness-reason'] ?? '',
    };
  }
  checkWitnessId(id);
  return storedWitness(id);
}

function storedWitness(id) {
  const text = localStorage.getItem(WITNESS_KEY + id);
  const none = (state, reason) => ({ bytes: new Uint8Array(0), state, reason });
  if (text === null) return none('missing', '');
  let bytes;
  try {
    bytes = b64dec(text);
  } catch {
    return none('unreadable', 'not base64');
  }
  return bytes.length > WITNESS_MAX
    ? none('unreadable', `larger than ${WITNESS_MAX} octets`)
    : { bytes, state: 'present', reason: '' };
}

/**
 * Replaces the witness of `id` with `bytes` (a Uint8Array of 1 to 65,536 octets) if it is still
 * the record last loaded: `expectHex` is the lower-case hexadecimal Keccak-256 of the bytes that
 * load gave when the state was "present", else "none". When another copy of the program saved a
 * record since, fails with "could not save the witness: the witness changed since it was read"
 * and changes nothing: load again, merge, and swap again. Other failures are plain texts too:
 * "could not use the witness: bad id", "unknown path", "could not save the witness: " + reason.
 */
export async function witnessSwap(id, bytes, expectHex) {
  if (inHost) {
    await invoke('vault_witness', bytes, {
      ...witnessHeaders(id, 'swap'),
      'x-witness-expect': String(expectHex),
    });
    return;
  }
  checkWitnessId(id);
  if (!(bytes instanceof Uint8Array) || bytes.length < 1 || bytes.length > WITNESS_MAX) {
    throw `${WITNESS_PREFIX_SAVE}the witness must be 1 to ${WITNESS_MAX} octets`;
  }
  if (expectHex !== 'none' && !/^[0-9a-f]{64}$/.test(expectHex)) {
    throw `${WITNESS_PREFIX_SAVE}bad expectation`;
  }
  const stored = storedWitness(id);
  const current = stored.state === 'present' ? hexOf(keccak(stored.bytes)) : 'none';
  if (current !== expectHex) throw `${WITNESS_PREFIX_SAVE}the witness changed since it was read`;
  localStorage.setItem(WITNESS_KEY + id, b64enc(bytes));
}

const tpmIndexHex = (index) =>
  Number.isInteger(index) && index >= 0 ? index.toString(16).padStart(8, '0') : String(index);

/**
 * The seed's monotonic counter in the computer's TPM 2.0. `op` is "read" or "increment"; `index`
 * the counter's NV index, a number from 0x01000000 to 0x013fffff; `auth` its authorisation, a
 * Uint8Array of 32 octets; both derived from the seed. Resolves to the host's answer: { state:
 * "ok", value } with `value` a BigInt (after an increment, the value this increment gave; values
 * only compare, they do not start at 0), { state: "undefined" } (a read finding no counter yet),
 * or { state, reason } with state "absent" (no TPM), "no-access" (this user may not use it, or
 * the TPM's owner has a password), "foreign" (another program's index, or another seed's, is at
 * that number), "full" or "error", and `reason` a short lower-case text. Fails only for a bad
 * request, with "could not use the TPM counter: bad index", "... bad op" or "... bad
 * authorisation" (plain texts). Outside the host: { state: "absent", reason: "no host" }.
 */
export async function tpmCounter(op, index, auth) {
  if (!inHost) return { state: 'absent', reason: 'no host' };
  const answer = await invoke('tpm_counter', auth, {
    'x-tpm-op': String(op),
    'x-tpm-index': tpmIndexHex(index),
  });
  return answer.value === undefined ? answer : { ...answer, value: BigInt(answer.value) };
}

const LEAVES = 1024;
const TREE_WIRE_BYTES = 65568;
const POLL_MS = 60;

const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * Builds the key tree of an account generation: inside the host on all processor cores, in a
 * plain browser in a background worker. Resolves to { root, pubSeed, packed, engine };
 * `onProgress` receives fractions from 0 to 1.
 */
export async function buildTree(seed, account, generation, onProgress = () => {}) {
  if (!inHost) return buildTreeInWorker(seed, account, generation, onProgress);
  const seedHex = hexOf(seed);
  let polling = true;
  let shown = 0;
  (async () => {
    // The first poll waits a beat: sent before build_tree, it would read the last build's count.
    await pause(POLL_MS);
    while (polling) {
      try {
        const done = Math.min(1, (await invoke('tree_progress')) / LEAVES);
        // The bar never moves back: not after the build ended, nor for a poll that read a
        // count from before this build began.
        if (polling && done >= shown) {
          shown = done;
          onProgress(done);
        }
      } catch {
        // A missed poll only delays the bar.
      }
      await pause(POLL_MS);
    }
  })();
  let wire;
  try {
    wire = await invoke('build_tree', { seedHex, chainId: KEY_CHAIN_ID, account, generation });
  } catch (failure) {
    throw new Error(failure);
  } finally {
    polling = false;
  }
  if (!(wire instanceof Uint8Array) || wire.length !== TREE_WIRE_BYTES) {
    throw new Error('the host sent a tree of the wrong length');
  }
  onProgress(1);
  return {
    root: '0x' + hexOf(wire.subarray(0, 32)),
    pubSeed: '0x' + hexOf(wire.subarray(32, 64)),
    packed: wire.slice(64),
    engine: 'native',
  };
}

function buildTreeInWorker(seed, account, generation, onProgress) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./tree-worker.js', import.meta.url), { type: 'module' });
    const fail = (message) => {
      worker.terminate();
      reject(new Error(message || 'the key worker failed'));
    };
    worker.onmessage = ({ data }) => {
      if (data.type === 'progress') {
        onProgress(data.done / LEAVES);
      } else if (data.type === 'done') {
        worker.terminate();
        resolve({ root: data.root, pubSeed: data.pubSeed, packed: data.packed, engine: 'worker' });
      } else if (data.type === 'error') {
        fail(data.message);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail(event.message);
    };
    worker.onmessageerror = () => fail();
    worker.postMessage({ seed, account, generation });
  });
}
