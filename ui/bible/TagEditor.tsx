import { useRef, useState, type KeyboardEvent } from "react";
import { tagSuggestions } from "./universe";

/** The id of the suggestion list of the tag input. */
export const TAG_LIST_ID = "ardel-tags";

export interface TagEditorProps {
  tags: readonly string[];
  /** Every tag in use in the bible. */
  known: readonly string[];
  /** Receives the new list; a promise, when given, tells when it is stored. */
  onChange: (tags: string[]) => unknown;
}

/** The tags of an entry: one chip each, and an input that adds one. */
export function TagEditor({ tags, known, onChange }: TagEditorProps) {
  const [text, setText] = useState("");
  // The last list handed on, and the list shown when it was: a second tag typed
  // before the first is stored must build on the first, not on the list shown.
  const handed = useRef<{ list: readonly string[]; over: readonly string[] } | null>(null);
  const inFlight = useRef(0);
  const tagsRef = useRef(tags);
  tagsRef.current = tags;

  const current = () => {
    const last = handed.current;
    return last && (inFlight.current > 0 || last.over === tagsRef.current) ? last.list : tagsRef.current;
  };

  const handOn = (next: string[]) => {
    handed.current = { list: next, over: tagsRef.current };
    inFlight.current++;
    Promise.resolve(onChange(next)).then(
      () => {
        inFlight.current--;
      },
      (err: unknown) => {
        inFlight.current--;
        handed.current = null; // nothing new was stored: the list shown holds
        throw err;
      },
    );
  };

  const add = () => {
    const tag = text.trim().toLowerCase();
    setText("");
    const have = current();
    if (tag && !have.includes(tag)) handOn([...have, tag]);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      add();
    } else if (event.key === "Escape") {
      setText("");
    } else if (event.key === "Backspace" && text === "") {
      const have = current();
      if (have.length > 0) handOn(have.slice(0, -1));
    }
  };

  return (
    <div className="flex flex-wrap items-center gap-x-2 gap-y-1.5">
      {tags.map((tag) => (
        <span key={tag} className="group inline-flex items-center gap-0.5 text-sm text-ink-70" data-tag={tag}>
          <span className="underline decoration-ink-12 decoration-2 underline-offset-4">{tag}</span>
          <button
            type="button"
            className="icon-btn invisible group-hover:visible group-focus-within:visible"
            title="Retirer"
            aria-label={`Retirer ${tag}`}
            onClick={() => handOn(current().filter((t) => t !== tag))}
          >
            ✕
          </button>
        </span>
      ))}
      <input
        type="text"
        className="w-28 rounded-none border-b border-dashed border-ink-24 bg-transparent py-0.5 text-sm outline-none placeholder:text-ink-45 focus:border-ink-45"
        placeholder="étiquette"
        aria-label="Nouvelle étiquette"
        list={TAG_LIST_ID}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={add}
      />
      <datalist id={TAG_LIST_ID}>
        {tagSuggestions(known, tags).map((tag) => (
          <option key={tag} value={tag} />
        ))}
      </datalist>
    </div>
  );
}
