// Camera scanner: plays this computer's camera in a video element and reads QR codes from its
// picture with jsQR, handing each new text to the caller. Frames are scaled to at most MAX_W
// pixels wide and read about every 70 ms; pixels never leave the page.

/** Why the camera could not start, by the name of the camera error. */
export const REASONS = Object.freeze({
  NotAllowedError:
    'Camera access was blocked. Allow it in the system settings, or use Paste or Open file instead.',
  NotFoundError: 'No camera found on this computer. Use Paste or Open file instead.',
  NotReadableError: 'The camera is in use by another program. Close it, or use Paste or Open file.',
  OverconstrainedError:
    'This camera cannot give a picture this app can read. Use Paste or Open file.',
});

/** Widest frame handed to the QR reader, in pixels. */
export const MAX_W = 720;
/** Pause between two decode passes, in milliseconds. */
export const DECODE_EVERY_MS = 70;

const NO_CAMERA = 'This window cannot use a camera. Use Paste or Open file instead.';
// HTMLMediaElement.HAVE_CURRENT_DATA: a picture of the current position is there.
const HAVE_CURRENT_DATA = 2;

/** The sentence for a camera failure: the REASONS entry of its name, or the generic one. */
export function cameraReason(error) {
  const name = error?.name;
  if (name && Object.hasOwn(REASONS, name)) return REASONS[name];
  return `Could not open the camera: ${error?.message ?? String(error)}`;
}

// Some web views report a computer without any camera as a camera that cannot meet the request;
// the device list tells the two apart.
async function plainer(media, error) {
  if (error?.name !== 'OverconstrainedError' || typeof media.enumerateDevices !== 'function') {
    return error;
  }
  try {
    const devices = await media.enumerateDevices();
    if (!devices.some((d) => d.kind === 'videoinput')) return { name: 'NotFoundError' };
  } catch {
    // Without a device list the error stands as it came.
  }
  return error;
}

/**
 * One decode pass over the picture the video shows now: the text of the QR code in it, or null.
 * `canvas` is the off-screen canvas the pixels are drawn into.
 */
export function decodeFrame(video, canvas) {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  if (video.readyState < HAVE_CURRENT_DATA || !vw || !vh) return null;
  const scale = Math.min(1, MAX_W / vw);
  const w = Math.round(vw * scale);
  const hgt = Math.round(vh * scale);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== hgt) canvas.height = hgt;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(video, 0, 0, w, hgt);
  const pixels = ctx.getImageData(0, 0, w, hgt);
  // Only dark codes on a light ground are sought: half the work, and no false reads of inverses.
  const code = globalThis.jsQR(pixels.data, w, hgt, { inversionAttempts: 'dontInvert' });
  return code ? code.data : null;
}

/**
 * Starts the camera into `video` and reads QR codes from it: `onText` receives each text that
 * differs from the last one delivered; `onError` receives what `onText` throws (scanning goes
 * on). Resolves to the stop function once the camera runs; rejects with an Error carrying one of
 * the sentences of REASONS (or the generic one), and then nothing keeps running.
 */
export async function startCamera(video, onText, onError) {
  const media = globalThis.navigator?.mediaDevices;
  if (typeof media?.getUserMedia !== 'function') throw new Error(NO_CAMERA);
  let stream;
  try {
    stream = await media.getUserMedia({
      video: { facingMode: { ideal: 'environment' }, width: { ideal: 1280 } },
      audio: false,
    });
  } catch (error) {
    throw new Error(cameraReason(await plainer(media, error)));
  }
  const endStream = () => {
    for (const track of stream.getTracks()) track.stop();
    if (video.srcObject === stream) video.srcObject = null;
  };

  video.muted = true;
  video.playsInline = true;
  video.srcObject = stream;
  try {
    await video.play();
  } catch (error) {
    endStream();
    throw new Error(cameraReason(error));
  }

  const canvas = document.createElement('canvas');
  let alive = true;
  let last = '';
  let frameId = 0;
  let timerId = 0;

  const pass = () => {
    frameId = 0;
    if (!alive) return;
    const text = decodeFrame(video, canvas);
    if (text !== null && text !== last) {
      last = text;
      try {
        onText(text);
      } catch (error) {
        onError?.(error);
      }
    }
    if (alive) timerId = setTimeout(() => (frameId = requestAnimationFrame(pass)), DECODE_EVERY_MS);
  };
  frameId = requestAnimationFrame(pass);

  return function stop() {
    alive = false;
    cancelAnimationFrame(frameId);
    clearTimeout(timerId);
    endStream();
  };
}
