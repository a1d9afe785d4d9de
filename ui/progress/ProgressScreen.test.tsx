import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshNode, freshProject, type Node, type ProgressPoint, type Project } from "../data/records";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { formatCount } from "../widgets/format";
import { act, render, typeInto, type Rendered } from "../widgets/testing/testRender";
import { NO_CHAPTER, NO_DAILY_TARGET, NO_PROJECT_TARGET, NO_RECENT_DAY, ProgressScreen } from "./ProgressScreen";
import { serialWriter } from "./TargetField";

const NOW = new Date("2025-03-02T10:00:00Z");

function project(patch: Partial<Project> = {}): Project {
  return { ...freshProject("p1", "Les Heures", NOW.toISOString()), ...patch };
}

function chapter(id: string, words: number, patch: Partial<Node> = {}): Node {
  return {
    ...freshNode(id, { projectId: "p1", parentId: null, kind: "chapter", title: `Chapitre ${id}`, position: 0 }, NOW.toISOString()),
    wordCount: words,
    ...patch,
  };
}

let view: Rendered | null = null;
let writes: Array<[string, unknown]>;

function show(p: Project | null, nodes: Node[], progress: ProgressPoint[]) {
  useManuscriptStore.setState({
    projects: p ? [p] : [],
    projectId: p?.id ?? null,
    nodes,
    progress,
  });
  view = render(<ProgressScreen />);
  return view.container;
}

const text = (root: HTMLElement, testId: string) => root.querySelector(`[data-testid="${testId}"]`)?.textContent ?? "";
const field = (root: HTMLElement, label: string) => root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  writes = [];
  useViewStore.setState({ ...useViewStore.getInitialState(), view: "progress" }, true);
  useManuscriptStore.setState({
    ...useManuscriptStore.getInitialState(),
    setDailyTarget: async (w) => void writes.push(["daily", w]),
    setProjectTarget: async (w) => void writes.push(["project", w]),
    setNodeTarget: async (id, w) => void writes.push([id, w]),
    openNode: async (id) => void writes.push(["open", id]),
  }, true);
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

describe("progress screen", () => {
  it("shows nothing while no manuscript is open", () => {
    expect(show(null, [], []).textContent).toBe("");
  });

  it("counts words, pages, days and targets, every count in the writer's locale", () => {
    const root = show(
      project({ dailyTarget: 500, targetWords: 80000 }),
      [chapter("a", 1250, { content: "<p>a&nbsp;b</p><p>&eacute;</p>" })],
      [
        { day: "2025-03-01", words: 1000 },
        { day: "2025-03-02", words: 1250 },
      ],
    );
    const cards = [...root.querySelectorAll(".card.px-5.py-4")].slice(0, 3).map((c) => c.textContent);
    expect(cards).toEqual([`${formatCount(1250)}mots`, "5pages", "2jours d'écriture"]);
    expect(text(root, "progress-signs")).toBe("5 signes, espaces comprises — l'unité des concours et de nombreux appels à textes.");
    expect(text(root, "progress-today")).toBe("250 mots écrits aujourd'hui — encore 250 pour l'objectif du jour.");
    expect(text(root, "progress-project")).toBe(`2 % — il reste ${formatCount(78750)} mots, soit environ 315 pages`);
    const bars = [...root.querySelectorAll<HTMLElement>('[data-testid="progress-chart"] > div')];
    expect(bars.map((b) => [b.style.height, b.title])).toEqual([
      ["100%", `2025-03-01 — ${formatCount(1000)} mots`],
      ["25%", "2025-03-02 — 250 mots"],
    ]);
    expect(root.textContent).toContain(`meilleure journée : ${formatCount(1000)} mots`);
    expect(root.querySelector('[data-tour="progression"]')).not.toBeNull();
  });

  it("says what a target is for when there is none, and uses the singular up to one", () => {
    const root = show(project({ dailyTarget: 0 }), [chapter("a", 1)], []);
    expect([...root.querySelectorAll(".card.px-5.py-4")].slice(0, 3).map((c) => c.textContent)).toEqual([
      "1mot",
      "1page",
      "0jour d'écriture",
    ]);
    expect(text(root, "progress-today")).toBe(`1 mot écrit ${NO_DAILY_TARGET}`);
    expect(text(root, "progress-project")).toBe(NO_PROJECT_TARGET);
    expect(root.textContent).toContain(NO_RECENT_DAY);
  });

  it("says when today's target is reached", () => {
    const root = show(project({ dailyTarget: 200 }), [chapter("a", 1250)], [{ day: "2025-03-01", words: 1000 }]);
    expect(text(root, "progress-today")).toBe("250 mots écrits aujourd'hui — l'objectif du jour est atteint.");
  });

  it("draws a day that lost words at 2 % and a manuscript past its target over 100 %", () => {
    const root = show(
      project({ targetWords: 1000 }),
      [chapter("a", 1250)],
      [
        { day: "2025-02-28", words: 1400 },
        { day: "2025-03-01", words: 1250 },
      ],
    );
    const bars = [...root.querySelectorAll<HTMLElement>('[data-testid="progress-chart"] > div')];
    expect(bars.map((b) => b.style.height)).toEqual(["100%", "2%"]);
    expect(text(root, "progress-project")).toBe("125 % — il reste 0 mots, soit environ 0 pages");
  });

  it("stores each change of a target field at once, an empty field as none", async () => {
    const root = show(project({ dailyTarget: 500 }), [chapter("a", 10)], []);
    const daily = field(root, "Objectif du jour, en mots");
    expect(daily.value).toBe("500");
    expect(daily.placeholder).toBe("500");
    expect([daily.min, daily.step]).toEqual(["0", "100"]);
    typeInto(daily, "750");
    const project_ = field(root, "Objectif du manuscrit, en mots");
    expect([project_.value, project_.placeholder, project_.step]).toEqual(["", "80000", "1000"]);
    typeInto(project_, "90000");
    await vi.waitFor(() => expect(writes).toHaveLength(2));
    typeInto(daily, "");
    await vi.waitFor(() =>
      expect(writes).toEqual([
        ["daily", 750],
        ["project", 90000],
        ["daily", null],
      ]),
    );
  });

  it("never stores a value typed for one manuscript into the next one opened", async () => {
    let release = () => {};
    useManuscriptStore.setState({
      setDailyTarget: (w) => {
        writes.push([useManuscriptStore.getState().projectId!, w]);
        return new Promise<void>((resolve) => (release = resolve));
      },
    });
    const root = show(project(), [chapter("a", 10)], []);
    typeInto(field(root, "Objectif du jour, en mots"), "5");
    typeInto(field(root, "Objectif du jour, en mots"), "50"); // waits for the first write
    act(() => useManuscriptStore.setState((s) => ({ projects: [...s.projects, project({ id: "p2" })], projectId: "p2" })));
    expect(field(root, "Objectif du jour, en mots").value).toBe("");
    // The first write ends; the value waiting behind it was typed for p1.
    await act(async () => release());
    expect(writes).toEqual([["p1", 5]]);
  });

  it("lists chapters with their words and targets; a title opens the chapter in the manuscript", async () => {
    const root = show(
      project(),
      [chapter("a", 300, { targetWords: 600 }), chapter("b", 900, { position: 1 })],
      [],
    );
    const rows = [...root.querySelectorAll<HTMLElement>("[data-chapter-id]")];
    expect(rows.map((r) => r.querySelector(".meter-fill")!.getAttribute("style"))).toEqual(["width: 50%;", "width: 100%;"]);
    const target = rows[1].querySelector("input")!;
    expect([target.placeholder, target.step, target.value]).toEqual(["objectif", "500", ""]);
    typeInto(target, "1200");
    expect(writes).toEqual([["b", 1200]]);
    await act(async () => rows[0].querySelector("button")!.click());
    expect(writes).toContainEqual(["open", "a"]);
    expect(useViewStore.getState().view).toBe("manuscript");
  });

  it("says when there is no chapter", () => {
    const root = show(project(), [chapter("p", 0, { kind: "part" })], []);
    expect(root.textContent).toContain(NO_CHAPTER);
  });
});

describe("target writes", () => {
  it("land one at a time, the last value typed last", async () => {
    const stored: Array<number | null> = [];
    const gates: Array<() => void> = [];
    const write = serialWriter<number | null>(
      (v) =>
        new Promise<void>((resolve) =>
          gates.push(() => {
            stored.push(v);
            resolve();
          }),
        ),
    );
    write(5);
    write(50);
    write(500);
    expect(gates).toHaveLength(1); // one write in flight, the others wait
    gates[0]();
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    gates[1]();
    await vi.waitFor(() => expect(stored).toEqual([5, 500]));
  });
});
