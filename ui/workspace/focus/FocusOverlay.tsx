import { useEffect, useState } from "react";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import { useViewStore } from "../../data/stores/viewStore";
import {
  TICK_MS,
  formatTimer,
  formatWordsSince,
  freshTimer,
  pauseTimer,
  startTimer,
  tickTimer,
  type TimerState,
} from "./timer";

function manuscriptWords(): number {
  return useManuscriptStore.getState().nodes.reduce((sum, n) => sum + n.wordCount, 0);
}

/**
 * The one control of focus mode: a bar at the top of the window that shows only under
 * the pointer, with the writing timer, the words written since focus mode began, and
 * the way out. Everything starts afresh each time focus mode begins.
 */
export function FocusOverlay() {
  const [timer, setTimer] = useState<TimerState>(freshTimer);
  const [wordsAtEntry] = useState(manuscriptWords);
  const words = useManuscriptStore((s) => s.nodes.reduce((sum, n) => sum + n.wordCount, 0));

  useEffect(() => {
    if (!timer.running) return;
    const id = window.setInterval(() => setTimer((t) => tickTimer(t, Date.now())), TICK_MS);
    return () => window.clearInterval(id);
  }, [timer.running]);

  // Escape leaves focus mode wherever the keyboard focus is, the text included.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      useViewStore.getState().toggleFocus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const flip = () =>
    setTimer((t) => (t.running ? pauseTimer(t, Date.now()) : startTimer(t, Date.now())));

  return (
    <div className="group fixed inset-x-0 top-0 z-30 flex h-14 items-center justify-center print:hidden" data-testid="focus-overlay">
      <div className="pop flex items-center gap-1 px-2 py-1 text-xs text-ink-45 opacity-0 transition-opacity duration-200 group-hover:opacity-100 group-has-[:focus-visible]:opacity-100">
        <button
          type="button"
          className="btn btn-quiet tabular-nums"
          title={timer.running ? "Suspendre" : "Démarrer"}
          onClick={flip}
        >
          {formatTimer(timer.remaining)}
        </button>
        <span className="px-1">{timer.phase === "work" ? "écriture" : "pause"}</span>
        <button type="button" className="btn btn-quiet" onClick={() => setTimer(freshTimer)}>
          réinitialiser
        </button>
        <span className="px-2 tabular-nums" data-testid="focus-words">
          {formatWordsSince(words - wordsAtEntry)}
        </span>
        <button
          type="button"
          className="btn btn-quiet"
          title="Échap"
          onClick={() => useViewStore.getState().toggleFocus()}
        >
          quitter le focus
        </button>
      </div>
    </div>
  );
}
