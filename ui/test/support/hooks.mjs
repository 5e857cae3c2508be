// Module resolution for the page's modules under Node. In the page, `js/vendor/tavu-sdk.js` is the
// bundle that the build makes from the library and `js/platform.js` talks to the host; here the
// first resolves to the library's sources and the second to a stand-in, so that unit tests run on
// the sources without a build and never reach a host.

const SDK = new URL('../../../sdk/src/index.js', import.meta.url).href;
const PLATFORM = new URL('./platform-stub.js', import.meta.url).href;
const UI_JS = new URL('../../js/', import.meta.url).href;

/** Resolves the page's vendor bundle and bridge to their test stand-ins. */
export async function resolve(specifier, context, next) {
  const result = await next(specifier, context);
  if (result.url === `${UI_JS}vendor/tavu-sdk.js`) return { ...result, url: SDK };
  if (result.url === `${UI_JS}platform.js`) return { ...result, url: PLATFORM };
  return result;
}
