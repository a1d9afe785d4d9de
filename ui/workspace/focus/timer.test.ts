import { describe, expect, it } from "vitest";
import {
  BREAK_MS,
  WORK_MS,
  formatTimer,
  formatWordsSince,
  freshTimer,
  pauseTimer,
  startTimer,
  tickTimer,
} from "./timer";

describe("formatTimer", () => {
  it.each([
    [WORK_MS, "25:00"],
    [BREAK_MS, "5:00"],
    [299_001, "5:00"],
    [299_000, "4:59"],
    [754_000, "12:34"],
    [1, "0:01"],
    [0, "0:00"],
    [-500, "0:00"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatTimer(ms)).toBe(text);
  });
});

describe("formatWordsSince", () => {
  it.each([
    [0, "+0 mots"],
    [12, "+12 mots"],
    [1234, "+1\u202F234 mots"],
    [-3, "-3 mots"],
  ])("%d reads %s", (delta, text) => {
    expect(formatWordsSince(delta)).toBe(text);
  });
});

describe("focus timer", () => {
  it("starts at 25:00 in the writing phase and stands still until started", () => {
    expect(freshTimer).toMatchObject({ phase: "work", remaining: WORK_MS, running: false });
    expect(tickTimer(freshTimer, 10_000_000)).toBe(freshTimer);
  });

  it("counts down from the start and ends the phase into a stopped 5:00 break", () => {
    let t = startTimer(freshTimer, 1000);
    t = tickTimer(t, 1000 + 60_000);
    expect(t.remaining).toBe(WORK_MS - 60_000);
    t = tickTimer(t, 1000 + WORK_MS);
    expect(t).toMatchObject({ phase: "break", remaining: BREAK_MS, running: false });
    expect(tickTimer(t, 1000 + WORK_MS + 60_000)).toBe(t);
    t = startTimer(t, 0);
    t = tickTimer(t, BREAK_MS + 5);
    expect(t).toMatchObject({ phase: "work", remaining: WORK_MS, running: false });
  });

  it("resumes from where it was paused", () => {
    let t = startTimer(freshTimer, 0);
    const at1234 = WORK_MS - 754_000;
    t = pauseTimer(t, at1234);
    expect(formatTimer(t.remaining)).toBe("12:34");
    // Time passes while paused.
    t = tickTimer(t, at1234 + 600_000);
    expect(formatTimer(t.remaining)).toBe("12:34");
    t = startTimer(t, 5_000_000);
    t = tickTimer(t, 5_000_000 + 4_000);
    expect(formatTimer(t.remaining)).toBe("12:30");
  });
});
