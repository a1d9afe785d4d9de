import { useEffect, useRef, useState, type KeyboardEvent } from "react";

export interface CommitFieldProps {
  initial: string;
  /** Receives the typed text (untrimmed) once, when the field commits. */
  onCommit: (value: string) => void;
  /** Called once instead of `onCommit` when the writer presses Escape. */
  onCancel: () => void;
  placeholder?: string;
  className?: string;
  "aria-label"?: string;
}

/**
 * A one-line field that edits a title in place. It takes the focus with its text
 * selected; Enter makes it lose the focus, losing the focus commits, Escape cancels.
 * Whatever the order of events (Enter then the blur it causes, Escape then the blur of
 * the field going away), it ends exactly once.
 */
export function CommitField({ initial, onCommit, onCancel, placeholder, className = "", "aria-label": ariaLabel }: CommitFieldProps) {
  const [value, setValue] = useState(initial);
  const ended = useRef(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const end = (commit: boolean, text: string) => {
    if (ended.current) return;
    ended.current = true;
    if (commit) onCommit(text);
    else onCancel();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      const text = event.currentTarget.value;
      event.currentTarget.blur();
      end(true, text);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      end(false, "");
    }
  };

  return (
    <input
      ref={field}
      type="text"
      value={value}
      placeholder={placeholder}
      aria-label={ariaLabel ?? placeholder}
      className={className}
      onChange={(e) => setValue(e.target.value)}
      onBlur={(e) => end(true, e.currentTarget.value)}
      onKeyDown={onKeyDown}
    />
  );
}
