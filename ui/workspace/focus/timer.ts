// The focus timer: 25 minutes of writing, then 5 of rest, each phase started by the
// writer and stopped by itself at its end. Plain functions over the timer's state, so
// the component only keeps the state and a ticker.

export const WORK_MS = 25 * 60 * 1000;
export const BREAK_MS = 5 * 60 * 1000;
export const TICK_MS = 250;

export type Phase = "work" | "break";

export interface TimerState {
  phase: Phase;
  /** Milliseconds left in the phase. */
  remaining: number;
  running: boolean;
  /** While running: when the phase ends (a clock time in milliseconds). */
  endsAt: number | null;
}

export const freshTimer: TimerState = { phase: "work", remaining: WORK_MS, running: false, endsAt: null };

export function phaseLength(phase: Phase): number {
  return phase === "work" ? WORK_MS : BREAK_MS;
}

export function startTimer(state: TimerState, now: number): TimerState {
  if (state.running) return state;
  return { ...state, running: true, endsAt: now + state.remaining };
}

export function pauseTimer(state: TimerState, now: number): TimerState {
  if (!state.running || state.endsAt === null) return { ...state, running: false, endsAt: null };
  return { ...state, running: false, endsAt: null, remaining: Math.max(0, state.endsAt - now) };
}

/** One tick: the time left, or the end of the phase (the next one waits to be started). */
export function tickTimer(state: TimerState, now: number): TimerState {
  if (!state.running || state.endsAt === null) return state;
  const left = state.endsAt - now;
  if (left > 0) return { ...state, remaining: left };
  const phase: Phase = state.phase === "work" ? "break" : "work";
  return { phase, remaining: phaseLength(phase), running: false, endsAt: null };
}

/** Minutes (not padded) and two-digit seconds, counting a started second as whole. */
export function formatTimer(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** Words written since focus mode began: "+12 mots", "-3 mots", "+0 mots". */
export function formatWordsSince(delta: number): string {
  return `${delta >= 0 ? "+" : ""}${delta.toLocaleString("fr-BE")} mots`;
}
