// The host's side of the command channel, placed in the page before any page script runs.
// A command is a POST to the command origin: a JSON body of named arguments, or raw octets.
// The answer is JSON or octets; a failure is one line of text, which the call rejects with as
// a plain text value.
(() => {
  const origin = '__COMMAND_ORIGIN__/';
  const invoke = async (command, args, headers) => {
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
    const type = response.headers.get('content-type') ?? '';
    if (type.startsWith('application/octet-stream')) {
      return new Uint8Array(await response.arrayBuffer());
    }
    return response.json();
  };
  Object.defineProperty(window, '__QUORVEL_BRIDGE__', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
