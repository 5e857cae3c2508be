// The host's side of the command channel, placed in the page before any page script runs.
// A command is a POST to the command origin: a JSON body of named arguments, or raw octets.
// The answer is JSON or octets; a failure is one line of text, which the call rejects with as
// a plain text value.
//
//   invoke(command, args, headers)             resolves to the answer
//   invokeWithHeaders(command, args, headers)  resolves to { value, headers }: the answer and
//                                              the answer's own "x-" headers, by lower-case name
//
// The answer's headers say what a bare answer cannot: `vault_load` answers a blob taken from the
// backup file with "x-vault-backup-time", the backup file's modification time in milliseconds
// since 1970; `vault_witness` answers a load with "x-witness-state" ("present", "missing" or
// "unreadable") and, for an unreadable record, "x-witness-reason".
(() => {
  const origin = '__COMMAND_ORIGIN__/';
  const invokeWithHeaders = async (command, args, headers) => {
    const raw = args instanceof Uint8Array;
    const response = await fetch(origin + command, {
      method: 'POST',
      headers: {
        'content-type': raw ? 'application/octet-stream' : 'application/json',
        ...headers,
      },
      body: raw ? args : JSON.stringify(args ?? {}),
    });
    if (!response.ok) throw await response.text();
    const own = {};
    for (const [name, value] of response.headers) {
      if (name.startsWith('x-')) own[name] = value;
    }
    const type = response.headers.get('content-type') ?? '';
    const value = type.startsWith('application/octet-stream')
      ? new Uint8Array(await response.arrayBuffer())
      : await response.json();
    return { value, headers: own };
  };
  const invoke = async (command, args, headers) =>
    (await invokeWithHeaders(command, args, headers)).value;
  Object.defineProperty(window, '__QUORVEL_BRIDGE__', {
    value: Object.freeze({ invoke, invokeWithHeaders }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
