// Module resolution for the page's modules under Node. In the page, `js/vendor/tavu-sdk.js` is the
// bundle that the build makes from the library and `js/platform.js` talks to the host; here the
// first resolves to the library's sources and the second to a stand-in, so that unit tests run on
// the sources without a build and never reach a host.

const SDK = new URL('../../../sdk/src/index.js', import.meta.url).href;
const PLATFORM = new URL('./platform-stub.js', import.meta.url).href;
const UI_JS = new URL('../../js/', import.meta.url).href;

/** Resolves the page's vendor bundle and bridge to their test stand-ins. */
export async function resolve(specifier, context, next) {
  if (context.parentURL && /^\.{1,2}\//.test(specifier)) {
    // Matched before the default resolver runs: the built bundle does not exist in the sources.
    const url = new URL(specifier, context.parentURL).href;
    if (url === `${UI_JS}vendor/tavu-sdk.js`) return next(SDK, context);
    if (url === `${UI_JS}platform.js`) return next(PLATFORM, context);
  }
  return next(specifier, context);
}
