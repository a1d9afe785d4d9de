// When the manuscript editor saves. A change starts (or restarts) a 700 ms timer and
// the save, when it fires, goes to the node the change was typed in. A change still
// waiting when that node is left is saved at once under that node, before anything
// else loads; it is dropped only when saving it would be wrong: its node was deleted,
// or the same node is being reloaded because the store now holds newer text (a
// restored version). A save that fails leaves its change waiting and is tried again
// every 5 s (and at the next flush), so that the node is never left with its text
// unsaved; the store shows the writer why it failed.
//
// A long text is read for the timer's save in steps, one task of the page each, so that
// the writer's typing is never held up for long; anything that must save at once (a node
// left, a version taken, the window closing) finishes such a reading on the spot.

export const AUTOSAVE_DELAY_MS = 700;
/** How long a change whose save failed waits before it is tried again. */
export const AUTOSAVE_RETRY_MS = 5000;

/** The node whose text the editor holds, and the reload token it was loaded with. */
export interface LoadedNode {
  id: string;
  token: number;
}

/**
 * The editor's text as a save takes it: its HTML, its word count and, when the editor
 * gives it, its plain text (one line break between blocks).
 */
export interface SavedText {
  html: string;
  words: number;
  text?: string;
}

export interface AutosaveHost {
  /** The editor's text as it stands. */
  read(): SavedText;
  /**
   * The same reading cut into steps, for a text long enough to need it (undefined
   * otherwise): the text is taken as it stands when this is called, each `next()` does
   * one step, and the last one answers the text.
   */
  readInSteps?(): Iterator<void, SavedText> | undefined;
  /** Stores a node's text (the manuscript store's `saveContent`). */
  save(id: string, html: string, words: number, text?: string): Promise<void>;
}

type Timer = ReturnType<typeof setTimeout>;

// A reading spread over tasks: one step, then the page's other work, then the next step.
// `finish` does what is left at once; `drop` ends it without a text; a step that throws
// ends it with that failure.
class SpreadReading {
  private next: Timer | null = null;
  private over = false;

  constructor(
    private readonly steps: Iterator<void, SavedText>,
    private readonly done: (text: SavedText) => void,
    private readonly dropped: () => void,
    private readonly failed: (err: unknown) => void,
  ) {
    this.schedule();
  }

  finish(): void {
    this.stopWaiting();
    while (!this.over) this.step();
  }

  drop(): void {
    if (this.over) return;
    this.stopWaiting();
    this.over = true;
    this.dropped();
  }

  private schedule(): void {
    this.next = setTimeout(() => {
      this.next = null;
      this.step();
      if (!this.over) this.schedule();
    }, 0);
  }

  private step(): void {
    let result: IteratorResult<void, SavedText>;
    try {
      result = this.steps.next();
    } catch (err) {
      this.over = true;
      this.failed(err);
      return;
    }
    if (!result.done) return;
    this.over = true;
    this.done(result.value);
  }

  private stopWaiting(): void {
    if (this.next !== null) clearTimeout(this.next);
    this.next = null;
  }
}

export class Autosave {
  private loadedNode: LoadedNode | null = null;
  // The loaded node was deleted: nothing may be saved under its id any more.
  private gone = false;
  private timer: Timer | null = null;
  // The save under way, if any, so that a flush waits for it: whoever flushes (a node
  // being left, a version being taken, the window closing) reads the store next.
  private inFlight: Promise<void> | null = null;
  // The last save of the loaded node failed: its text still waits to be stored.
  private unsaved = false;
  // The timer's save of a long text, still being read.
  private reading: SpreadReading | null = null;

  constructor(
    private readonly host: AutosaveHost,
    private readonly delayMs = AUTOSAVE_DELAY_MS,
    private readonly retryMs = AUTOSAVE_RETRY_MS,
  ) {}

  get loaded(): LoadedNode | null {
    return this.loadedNode;
  }

  /** A change waits for its save. */
  get pending(): boolean {
    return this.timer !== null || this.unsaved;
  }

  /** Whether the editor must load `next` (a new node, or the same one with a new token). */
  needsLoad(next: LoadedNode): boolean {
    const loaded = this.loadedNode;
    return !loaded || loaded.id !== next.id || loaded.token !== next.token;
  }

  /** The document changed: save it in 700 ms unless it changes again before. */
  changed(): void {
    if (!this.loadedNode || this.gone) return;
    this.saveIn(this.delayMs);
  }

  /**
   * Saves a waiting change now, under the node it was typed in, or waits for the save
   * already under way. Resolves when the store has the text; rejects with the store's
   * failure.
   */
  flush(): Promise<void> {
    this.reading?.finish();
    if (!this.pending) return this.inFlight ?? Promise.resolve();
    this.cancelTimer();
    return this.saveNow();
  }

  /** Forgets a waiting change: the store already holds newer text for its node. */
  discard(): void {
    this.cancelTimer();
    this.dropReading();
    this.unsaved = false;
  }

  /** The loaded node was deleted: forget its waiting change and never save under its id. */
  nodeDeleted(): void {
    this.cancelTimer();
    this.dropReading();
    this.unsaved = false;
    this.gone = this.loadedNode !== null;
  }

  /**
   * Records that the editor is about to hold `next`. A change waiting for the node being
   * left is saved first, while the editor still holds that node's text; when the same
   * node reloads (a restored version) the waiting change is older than the store's text
   * and is dropped. The caller puts the new text in the editor once this returns; the
   * returned promise is the save of the node left, if any.
   */
  beginLoad(next: LoadedNode): Promise<void> {
    let saved: Promise<void> = Promise.resolve();
    if (this.pending) {
      const sameNode = this.loadedNode?.id === next.id;
      if (sameNode) this.discard();
      else saved = this.flush();
    }
    this.loadedNode = { ...next };
    this.gone = false;
    return saved;
  }

  /**
   * The editor goes away: save the loaded node at once, changed or not, unless it was
   * deleted. Resolves when the store has it.
   */
  dispose(): Promise<void> {
    this.cancelTimer();
    if (!this.loadedNode || this.gone) return Promise.resolve();
    return this.saveNow();
  }

  private saveNow(spread = false): Promise<void> {
    // A reading under way ends first, so that the saves reach the store in their order.
    this.reading?.finish();
    const loaded = this.loadedNode;
    if (!loaded || this.gone) return Promise.resolve();
    this.unsaved = false;
    const steps = spread ? this.host.readInSteps?.() : undefined;
    if (!steps) return this.store(loaded, this.host.read());
    // Stored the moment the reading ends, in the same task, however it ends.
    const saving: Promise<void> = new Promise<void>((resolve, reject) => {
      const stored = (text: SavedText) => {
        this.reading = null;
        this.store(loaded, text).then(resolve, reject);
      };
      const dropped = () => {
        this.settled(saving);
        resolve();
      };
      // The text could not be read: it still waits, for the next flush to read it at once.
      const failed = (err: unknown) => {
        this.reading = null;
        this.settled(saving);
        this.stillWaiting(loaded);
        reject(err);
      };
      this.reading = new SpreadReading(steps, stored, dropped, failed);
    });
    // A flush meanwhile finishes the reading and waits for this.
    this.inFlight = saving;
    return saving;
  }

  private store(loaded: LoadedNode, { html, words, text }: SavedText): Promise<void> {
    // The failure still reaches whoever holds the returned promise.
    const saving: Promise<void> = this.host.save(loaded.id, html, words, text).then(
      () => this.settled(saving),
      (err: unknown) => {
        this.settled(saving);
        // Unless a newer save is under way.
        if (this.inFlight === null) this.stillWaiting(loaded);
        throw err;
      },
    );
    this.inFlight = saving;
    return saving;
  }

  // A save of `loaded` failed: its change waits, tried again in 5 s, unless the editor has
  // moved on (another node, a deleted one).
  private stillWaiting(loaded: LoadedNode): void {
    if (this.loadedNode !== loaded || this.gone) return;
    this.unsaved = true;
    if (this.timer === null) this.saveIn(this.retryMs);
  }

  /** Saves in `ms` unless something saves or changes first; a long text is read in steps. */
  private saveIn(ms: number): void {
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      // The store has shown a failed save to the writer; the change stays waiting.
      this.saveNow(true).catch(() => undefined);
    }, ms);
  }

  private settled(saving: Promise<void>): void {
    if (this.inFlight === saving) this.inFlight = null;
  }

  // The text being read must not be saved after all: its save ends without storing it.
  private dropReading(): void {
    const reading = this.reading;
    this.reading = null;
    reading?.drop();
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
