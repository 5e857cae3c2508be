// Import this first in a test file; then import the page's modules dynamically (`await import`), so
// that they resolve through the hooks registered here.

import { register } from 'node:module';

register('./hooks.mjs', import.meta.url);
