import { useRef, useState, type ChangeEvent } from "react";

/**
 * Hands values to `write` one at a time, in the order given. While one is being written
 * only the latest value waiting is kept, so quick keystrokes end with the last one stored:
 * two writes in flight together could land in either order. A failed write does not stop
 * the ones after it; its error is raised again for the page's error report.
 */
export function serialWriter<T>(write: (value: T) => Promise<void>): (value: T) => void {
  let running = false;
  let waiting: { value: T } | null = null;
  const drain = async () => {
    running = true;
    while (waiting) {
      const { value } = waiting;
      waiting = null;
      try {
        await write(value);
      } catch (err) {
        void Promise.reject(err);
      }
    }
    running = false;
  };
  return (value) => {
    waiting = { value };
    if (!running) void drain();
  };
}

/** A number field's value as a target: its number, or null when it is empty. */
export function fieldTarget(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export interface TargetFieldProps {
  /** The stored target when the field is shown; the field is the only writer afterwards. */
  value: number | null;
  /** Stores a change: the number, or null for an empty field. */
  onStore: (words: number | null) => Promise<void>;
  step: number;
  placeholder: string;
  className?: string;
  "aria-label"?: string;
}

/**
 * A target in words, stored at every change (no delay). The field keeps what is typed and
 * shows the stored form (whole, not negative) once it loses the focus. Give it a `key` of
 * the record it edits so that another record gets a field of its own.
 */
export function TargetField({ value, onStore, step, placeholder, className, "aria-label": label }: TargetFieldProps) {
  const [text, setText] = useState(value === null ? "" : String(value));
  const store = useRef<((words: number | null) => void) | null>(null);
  store.current ??= serialWriter(onStore);

  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    setText(event.currentTarget.value);
    store.current!(fieldTarget(event.currentTarget.value));
  };
  const onBlur = () => {
    const target = fieldTarget(text);
    setText(target === null ? "" : String(Math.max(0, Math.round(target))));
  };

  return (
    <input
      type="number"
      min={0}
      step={step}
      inputMode="numeric"
      value={text}
      placeholder={placeholder}
      aria-label={label}
      className={className}
      onChange={onChange}
      onBlur={onBlur}
    />
  );
}
