// The tokens Quorvel knows by name on Robinhood Chain, and look-ups by address and by symbol.

const token = (symbol, name, address, decimals, kind) =>
  Object.freeze({ symbol, name, address, decimals, kind });

/** The 14 named tokens in display order; each { symbol, name, address (lower case), decimals, kind }. */
export const TOKENS = Object.freeze([
  token('WETH', 'Wrapped Ether', '0x0bd7d308f8e1639fab988df18a8011f41eacad73', 18, 'eth'),
  token('USDG', 'Global Dollar', '0x5fc5360d0400a0fd4f2af552add042d716f1d168', 6, 'stable'),
  token('TSLA', 'Tesla', '0x322f0929c4625ed5bad873c95208d54e1c003b2d', 18, 'stock'),
  token('NVDA', 'NVIDIA', '0xd0601ce157db5bdc3162bbac2a2c8af5320d9eec', 18, 'stock'),
  token('AAPL', 'Apple', '0xaf3d76f1834a1d425780943c99ea8a608f8a93f9', 18, 'stock'),
  token('GOOGL', 'Alphabet', '0x2e0847e8910a9732eb3fb1bb4b70a580adad4fe3', 18, 'stock'),
  token('AMZN', 'Amazon', '0x12f190a9f9d7d37a250758b26824b97ce941bf54', 18, 'stock'),
  token('META', 'Meta', '0xc0d6457c16cc70d6790dd43521c899c87ce02f35', 18, 'stock'),
  token('MSFT', 'Microsoft', '0xe93237c50d904957cf27e7b1133b510c669c2e74', 18, 'stock'),
  token('AMD', 'AMD', '0x86923f96303d656e4aa86d9d42d1e57ad2023fdc', 18, 'stock'),
  token('COIN', 'Coinbase', '0x6330d8c3178a418788df01a47479c0ce7ccf450b', 18, 'stock'),
  token('MSTR', 'Strategy', '0xec262a75e413fafd0df80480274532c79d42da09', 18, 'stock'),
  token('PLTR', 'Palantir', '0x894e1ec2d74ffe5aef8dc8a9e84686accb964f2a', 18, 'stock'),
  token('SPY', 'S&P 500 ETF', '0x117cc2133c37b721f49de2a7a74833232b3b4c0c', 18, 'stock'),
]);

/** The TOKENS entry at this address (any case), or undefined. */
export function tokenByAddress(address) {
  if (typeof address !== 'string') return undefined;
  const wanted = address.toLowerCase();
  return TOKENS.find((t) => t.address === wanted);
}

/** The TOKENS entry with this symbol (any case), or undefined. */
export function tokenBySymbol(symbol) {
  if (typeof symbol !== 'string') return undefined;
  const wanted = symbol.toUpperCase();
  return TOKENS.find((t) => t.symbol === wanted);
}
