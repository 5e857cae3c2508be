// The page's entry: asks the host for its start-up flags and shows that the program is alive.
import { flags } from './platform.js';

const main = document.getElementById('main');
const app = document.getElementById('app');

try {
  const f = await flags();
  const heading = document.createElement('h1');
  heading.textContent = 'Quorvel';
  const line = document.createElement('p');
  line.textContent = `Version ${f.version} on ${f.platform}${f.demo ? ', demo run' : ''}.`;
  main.replaceChildren(heading, line);
  app.dataset.state = 'gate';
} catch (failure) {
  main.textContent = `Could not start: ${typeof failure === 'string' ? failure : failure.message}`;
}
app.dataset.ready = '1';
