// The seek bars' rule: while the user drags, the first position is sent at once and later
// ones only when more than 150 ms have passed since the last one sent; releasing the
// button drops the held position and starts the count again.
export interface SeekDrag {
  // The position shown while a drag is held, else undefined.
  readonly value: number | undefined;
  change(seconds: number): void;
  release(): void;
}

const SEEK_INTERVAL_MS = 150;

export function createSeekDrag(
  seekTo: (seconds: number) => Promise<void>,
  now: () => number = () => Date.now(),
  onChange: () => void = () => {},
): SeekDrag {
  let value: number | undefined;
  let lastSent: number | undefined;
  return {
    get value() {
      return value;
    },
    change(seconds) {
      value = seconds;
      const t = now();
      if (lastSent === undefined || t - lastSent > SEEK_INTERVAL_MS) {
        lastSent = t;
        seekTo(seconds).catch((e) => console.error("Seek failed:", e));
      }
      onChange();
    },
    release() {
      value = undefined;
      lastSent = undefined;
      onChange();
    },
  };
}
