// "Save … file": hands a file's octets to the host's "Save as" dialog and says where they went.
// The button stays disabled while the dialog is open, so one press writes one file; a closed
// dialog is a neutral note, and a failure shows the host's sentence.

import { h, toast } from '../dom.js';
import { btn } from '../kit.js';
import { saveFile } from '../platform.js';
import { messageOf } from '../message.js';

/**
 * A primary "download" button `label` (id `id`) that saves `file()` ({ name, bytes }, asked for on
 * each press) and toasts `savedText`, and the line (id `pathId`, hidden until a save) that shows
 * the path written, and calls `onSaved(path)` when given. Returns { button, path }.
 */
export function saveButton({ label, id, pathId, file, savedText, onSaved }) {
  const path = h('p', { class: 'saved-path mono selectable', id: pathId, hidden: true });
  const button = btn({
    label,
    icon: 'download',
    variant: 'primary',
    id,
    onClick: async () => {
      button.disabled = true;
      try {
        const { name, bytes } = file();
        const written = await saveFile(name, bytes);
        if (written) {
          path.textContent = written;
          path.hidden = false;
          toast(savedText, 'ok');
          onSaved?.(written);
        } else {
          toast('Not saved: the dialog was closed.', 'info');
        }
      } catch (e) {
        toast(messageOf(e), 'danger', 6000);
      } finally {
        button.disabled = false;
      }
    },
  });
  return { button, path };
}
