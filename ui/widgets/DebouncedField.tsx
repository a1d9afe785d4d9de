import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent } from "react";
import { holdWaitingText, trackFieldWrite } from "./fieldWrites";

/** Pause in typing after which a field hands its value on. */
export const DEBOUNCE_MS = 500;

export interface DebouncedFieldProps {
  /** The stored value. */
  value: string;
  /** Receives the value to store; answers the store's promise, if any, so that a close waits for it. */
  onChange: (value: string) => unknown;
  placeholder?: string;
  /** A text area that grows with its text instead of a one-line field. */
  multiline?: boolean;
  /** An underline that darkens on hover and on focus. */
  rule?: boolean;
  className?: string;
  /** Focus the field and select its text once shown. */
  autoSelect?: boolean;
  onAutoSelected?: () => void;
  "aria-label"?: string;
}

interface Pending {
  text: string;
  /** The receiver current when the text was typed: the record it was typed for. */
  deliver: (value: string) => unknown;
  /** Ends the text's place among the writes that a close hands on. */
  release: () => void;
}

const supportsFieldSizing =
  typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("field-sizing", "content");

/**
 * The text field of every sheet. It edits locally and hands its value on after a
 * pause in typing, when it loses the focus, when it goes away with a change
 * still pending, or when the window closes or the page is left (the waiting text
 * is among the field writes that a close flushes): every keystroke reaches the
 * record it was typed for, once.
 */
export function DebouncedField({
  value,
  onChange,
  placeholder,
  multiline = false,
  rule = true,
  className = "",
  autoSelect = false,
  onAutoSelected,
  "aria-label": ariaLabel,
}: DebouncedFieldProps) {
  const [text, setText] = useState(value);
  const pending = useRef<Pending | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const onAutoSelectedRef = useRef(onAutoSelected);
  onAutoSelectedRef.current = onAutoSelected;

  // A value changed from outside shows, unless the writer is typing over it.
  useEffect(() => {
    if (!pending.current) setText(value);
  }, [value]);

  const stopTimer = () => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  };

  const handOn = () => {
    stopTimer();
    const change = pending.current;
    if (!change) return;
    pending.current = null;
    change.release();
    const stored = change.deliver(change.text);
    if (stored instanceof Promise) trackFieldWrite(stored);
  };
  const handOnRef = useRef(handOn);
  handOnRef.current = handOn;

  // Going away with a change still pending (the sheet closed, the record switched)
  // hands it on to the record it was typed for rather than dropping it.
  useEffect(() => () => handOnRef.current(), []);

  useEffect(() => {
    if (!autoSelect) return;
    const frame = requestAnimationFrame(() => {
      const el = field.current;
      if (!el) return;
      // A frame can come late on a busy machine: a writer already typing in a field (this
      // one or another) keeps the focus and the text where they are.
      if (!isTextEntry(document.activeElement)) {
        el.focus();
        el.select();
      }
      onAutoSelectedRef.current?.();
    });
    return () => cancelAnimationFrame(frame);
  }, [autoSelect]);

  // Where the browser cannot size a text area to its content, follow the text by hand.
  useLayoutEffect(() => {
    if (!multiline || supportsFieldSizing) return;
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [text, multiline]);

  const onInput = (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    const next = event.target.value;
    setText(next);
    const waiting = pending.current;
    pending.current = {
      text: next,
      deliver: waiting?.deliver ?? onChangeRef.current,
      release: waiting?.release ?? holdWaitingText(() => handOnRef.current()),
    };
    stopTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      handOnRef.current();
    }, DEBOUNCE_MS);
  };

  const look = [
    "block w-full resize-none bg-transparent outline-none placeholder:text-ink-45",
    rule ? "rounded-none border-b border-ink-12 transition-colors duration-200 hover:border-ink-45 focus:border-ink" : "",
    multiline ? "auto-grow" : "",
    className,
  ]
    .filter(Boolean)
    .join(" ");

  const shared = {
    ref: field,
    className: look,
    value: text,
    placeholder,
    "aria-label": ariaLabel,
    onChange: onInput,
    onBlur: handOn,
  };
  return multiline ? <textarea rows={1} {...shared} /> : <input type="text" {...shared} />;
}

function isTextEntry(el: Element | null): boolean {
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return !["button", "submit", "reset", "checkbox", "radio"].includes(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}
