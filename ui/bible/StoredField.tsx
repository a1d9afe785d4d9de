import { useRef, useState } from "react";
import { DebouncedField, type DebouncedFieldProps } from "../widgets/DebouncedField";

export interface StoredFieldProps extends Omit<DebouncedFieldProps, "onChange"> {
  /** Stores the text; answers false (now or later) when the text was refused. */
  onChange: (value: string) => boolean | Promise<boolean>;
}

/**
 * A `DebouncedField` whose refused texts do not linger: a blank name, a field name
 * already taken. While the writer is in the field the typed text stays; once the
 * field is left, it shows the stored value again.
 */
export function StoredField({ onChange, ...props }: StoredFieldProps) {
  // A new round remounts the field, which then starts from the stored value.
  const [round, setRound] = useState(0);
  const refused = useRef(false);
  const box = useRef<HTMLSpanElement>(null);

  const showStored = () => {
    refused.current = false;
    setRound((r) => r + 1);
  };

  const settle = (stored: boolean) => {
    if (stored) refused.current = false;
    else if (box.current?.contains(document.activeElement)) refused.current = true;
    else showStored();
  };

  // The store's promise goes back to the field, so that a close waits for it.
  const commit = (value: string): void | Promise<void> => {
    const answer = onChange(value);
    if (typeof answer === "boolean") return settle(answer);
    return answer.then(settle, (err: unknown) => {
      settle(false);
      throw err;
    });
  };

  return (
    <span
      ref={box}
      className="contents"
      onBlur={() => {
        if (refused.current) showStored();
      }}
    >
      <DebouncedField key={round} {...props} onChange={commit} />
    </span>
  );
}

/** A store for texts that must not be blank: a blank text is refused, any other stored as typed. */
export function unlessBlank(store: (text: string) => Promise<unknown>): (text: string) => boolean | Promise<boolean> {
  return (text) => (text.trim() === "" ? false : store(text).then(() => true));
}
