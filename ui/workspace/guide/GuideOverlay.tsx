import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { useViewStore } from "../../data/stores/viewStore";
import { migrateGuideMarks } from "./guideMigration";
import { stepsForMode } from "./guideSteps";
import { holeAround, placeGuideCard, type Box, type Size } from "./placeGuideCard";

// Once per page, before the root first renders: the page loads this module first.
migrateGuideMarks();

/** One rectangle of the veil that dims the window around the element presented. */
export function GuideVeil({ style }: { style: CSSProperties }) {
  return <div className="guide-veil print:hidden" style={style} aria-hidden="true" />;
}

function windowSize(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

function measureHole(target: string, win: Size): Box | null {
  const element = document.querySelector(`[data-tour="${target}"]`);
  return holeAround(element ? element.getBoundingClientRect() : null, win);
}

/** Moves the running tour or tip one step on or back; the last step on ends it. */
function step(by: 1 | -1): void {
  const store = useViewStore.getState();
  if (store.guideStep === null) return;
  const next = store.guideStep + by;
  if (next < 0) return;
  if (next >= stepsForMode(store.guideMode).length) store.endGuide();
  else store.setGuideStep(next);
}

/**
 * The guided tour and the one-time tips: a veil over the window with a hole around the
 * element presented, and a card beside it. Nothing is drawn in focus mode or in print.
 */
export function GuideOverlay() {
  const mode = useViewStore((s) => s.guideMode);
  const index = useViewStore((s) => s.guideStep);
  const focus = useViewStore((s) => s.focus);
  const steps = useMemo(() => stepsForMode(mode), [mode]);
  const current = !focus && index !== null && index >= 0 && index < steps.length ? steps[index]! : null;

  const [win, setWin] = useState<Size>(windowSize);
  const [hole, setHole] = useState<Box | null>(null);
  const [card, setCard] = useState<Size | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  // The element to present is on another view, perhaps: show it.
  useEffect(() => {
    if (current) useViewStore.getState().setView(current.view);
  }, [current]);

  // The hole: at once, again once the view switched to has rendered, and on every resize.
  useLayoutEffect(() => {
    if (!current) return;
    setCard(null);
    const measure = () => {
      const size = windowSize();
      setWin(size);
      setHole(measureHole(current.target, size));
    };
    measure();
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(measure);
    });
    window.addEventListener("resize", measure);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", measure);
    };
  }, [current]);

  // The card's size, after every render (its text changes with the step).
  useLayoutEffect(() => {
    const element = cardRef.current;
    if (!element) return;
    const { width, height } = element.getBoundingClientRect();
    setCard((known) => (known && known.width === width && known.height === height ? known : { width, height }));
  });

  const shown = current !== null;
  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") useViewStore.getState().endGuide();
      else if (event.key === "ArrowRight") step(1);
      else if (event.key === "ArrowLeft") step(-1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown]);

  if (!current || index === null) return null;
  const last = index === steps.length - 1;
  const measured = card !== null && card.height > 0;
  const at = placeGuideCard(hole, measured ? card : null, win);
  const end = () => useViewStore.getState().endGuide();

  return (
    <>
      {hole ? (
        <>
          <GuideVeil style={{ top: 0, left: 0, right: 0, height: hole.top }} />
          <GuideVeil style={{ top: hole.top + hole.height, left: 0, right: 0, bottom: 0 }} />
          <GuideVeil style={{ top: hole.top, left: 0, width: hole.left, height: hole.height }} />
          <GuideVeil style={{ top: hole.top, left: hole.left + hole.width, right: 0, height: hole.height }} />
          <div
            className="pointer-events-none fixed z-[21] rounded-md border border-ink-45 print:hidden"
            style={{ top: hole.top, left: hole.left, width: hole.width, height: hole.height }}
            aria-hidden="true"
            data-testid="guide-hole"
          />
        </>
      ) : (
        <GuideVeil style={{ inset: 0 }} />
      )}
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="pop fixed z-30 w-[calc(100vw-16px)] max-w-[46ch] p-5 print:hidden"
        style={{ top: at.top, left: at.left, opacity: measured ? 1 : 0 }}
      >
        <h2 id={titleId} className="title-2">
          {current.title}
        </h2>
        <p className="mt-2 text-sm leading-relaxed text-ink-70">{current.text}</p>
        <div className="mt-5 flex items-center justify-between gap-3">
          <span className="text-xs tabular-nums text-ink-45">{steps.length > 1 ? `${index + 1} / ${steps.length}` : null}</span>
          <div className="flex items-center gap-1">
            <button type="button" className="btn btn-quiet" onClick={end}>
              fermer
            </button>
            {index > 0 && (
              <button type="button" className="btn btn-secondary btn-compact" onClick={() => step(-1)}>
                précédent
              </button>
            )}
            <button type="button" className="btn btn-primary btn-compact" onClick={() => (last ? end() : step(1))}>
              {!last ? "suivant" : mode === "full" || mode === "onboarding" ? "commencer à écrire" : "compris"}
            </button>
          </div>
        </div>
      </div>
    </>
  );
}
