// The writes of the sheets' fields that are not stored yet: a field whose typed text still
// waits for its pause, and a text handed on whose store has not answered. Whoever must see
// everything the writer typed before going on (the window closing, the page being left)
// flushes them: every waiting text is handed on at once, and every write is awaited.

/** Hands a field's waiting text on at once. */
export type WaitingText = () => void;

const waiting = new Set<WaitingText>();
const storing = new Set<Promise<unknown>>();

/** A field has typed text waiting for its pause; returns the function that ends the wait. */
export function holdWaitingText(handOn: WaitingText): () => void {
  waiting.add(handOn);
  return () => {
    waiting.delete(handOn);
  };
}

/**
 * Follows a text handed on until its store answers. A failure still reaches the caller
 * that dropped the promise (as it would without this), and is never taken for a success.
 */
export function trackFieldWrite(write: Promise<unknown>): void {
  storing.add(write);
  void write.then(
    () => storing.delete(write),
    (err: unknown) => {
      storing.delete(write);
      throw err;
    },
  );
}

/** Hands on every waiting text now and resolves once every field write has answered. */
export async function flushFieldWrites(): Promise<void> {
  for (const handOn of [...waiting]) {
    try {
      handOn();
    } catch (err) {
      // One field's store failing at once must not keep the others' texts back.
      console.warn("champ non enregistré :", err);
    }
  }
  await Promise.allSettled([...storing]);
}


/** How many field texts wait or are being stored. */
export function fieldWritesInFlight(): number {
  return waiting.size + storing.size;
}
