// The entry sheet in jsdom over the page's own stores (browser-mode repository):
// what only shows with a field in hand — the caret across a rename, a pending change
// when the entry switches, a refused name, and the writer's text kept as text.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { PRINT_LAYOUT_MS } from "../export/print";
import { act, blur, render, typeInto, type Rendered } from "../widgets/testing/testRender";
import { DEBOUNCE_MS } from "../widgets/DebouncedField";
import { EntityList } from "./EntityList";
import { UniverseScreen } from "./UniverseScreen";

async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

const bible = () => useBibleStore.getState();
const entity = (id: string) => bible().entities.find((e) => e.id === id)!;

let shown: Rendered | null = null;

async function manuscriptWith(...kinds: Array<"character" | "place">): Promise<string[]> {
  await useManuscriptStore.getState().createProject("Les Heures");
  const projectId = useManuscriptStore.getState().projectId!;
  for (const kind of kinds) await bible().addEntity(projectId, kind);
  bible().clearFresh();
  return bible().entities.map((e) => e.id);
}

function show(): HTMLElement {
  shown = render(
    <>
      <EntityList />
      <UniverseScreen />
    </>,
  );
  return shown.container;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  shown?.unmount();
  shown = null;
  vi.useRealTimers();
});

describe("the entry sheet", () => {
  it("keeps the caret in a field's name while the rename is stored", async () => {
    const [id] = await manuscriptWith("character");
    const c = show();
    const name = c.querySelector<HTMLInputElement>('[data-field-row="0"] input')!;
    act(() => name.focus());
    typeInto(name, "Naissance");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS));
    await flush();
    expect(Object.keys(entity(id!).fields)).toEqual(["Naissance", "Rôle", "Apparence", "Voix", "Désir", "Faille"]);
    expect(c.querySelector('[data-field-row="0"] input')).toBe(name);
    expect(document.activeElement).toBe(name);
    expect(c.querySelector('textarea[aria-label="Naissance"]')).not.toBeNull();
  });

  it("shows the stored name again once a refused name is left", async () => {
    const [id] = await manuscriptWith("character");
    const c = show();
    const field = () => c.querySelector<HTMLInputElement>('[data-field-row="0"] input')!;
    act(() => field().focus());
    typeInto(field(), "Rôle");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS));
    await flush();
    // While the writer is still in the field, the typed text stays.
    expect(field().value).toBe("Rôle");
    blur(field());
    await flush();
    expect(field().value).toBe("Âge");
    expect(Object.keys(entity(id!).fields)[0]).toBe("Âge");

    const title = c.querySelector<HTMLInputElement>('input[aria-label="Nom"]')!;
    act(() => title.focus());
    typeInto(title, "   ");
    blur(title);
    await flush();
    expect(entity(id!).name).toBe("Personnage 1");
    expect(c.querySelector<HTMLInputElement>('input[aria-label="Nom"]')!.value).toBe("Personnage 1");
  });

  it("hands a pending change to the entry it was typed for when another entry is chosen", async () => {
    const [jeanne, port] = await manuscriptWith("character", "place");
    const c = show();
    // The place, created last, is open; the writer types and picks the character at once.
    typeInto(c.querySelector<HTMLTextAreaElement>('textarea[aria-label="Résumé"]')!, "Un port sans bateaux.");
    typeInto(c.querySelector<HTMLTextAreaElement>('textarea[aria-label="Situation"]')!, "au nord");
    act(() => bible().selectEntity(jeanne!));
    await flush();
    expect(entity(port!).summary).toBe("Un port sans bateaux.");
    expect(entity(port!).fields.Situation).toBe("au nord");
    expect(entity(jeanne!).summary).toBeNull();
    expect(c.querySelector<HTMLTextAreaElement>('textarea[aria-label="Résumé"]')!.value).toBe("");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS * 2));
    await flush();
    expect(entity(jeanne!).summary).toBeNull();
  });

  it("shows names, fields and link labels as the writer typed them, never as markup", async () => {
    const [a, b] = await manuscriptWith("character", "place");
    await bible().patchEntity(a!, { name: '<img src="x" onerror="window.hit = 1">', fields: { Voix: "<b>forte</b>" } });
    await bible().addRelation(a!, b!, "<i>sœur</i> de");
    bible().selectEntity(a!);
    const c = show();
    await flush();
    expect(c.querySelector("img, b, i")).toBeNull();
    expect(c.querySelector<HTMLTextAreaElement>('textarea[aria-label="Voix"]')!.value).toBe("<b>forte</b>");
    expect(c.querySelector('svg[role="img"]')!.getAttribute("aria-label")).toBe('Relations de <img src="x" onerror="window.hit = 1">');
    expect(c.textContent).toContain("<i>sœur</i> de");
    expect(c.querySelector("[data-entity-row]")!.textContent).toContain('<img src="x"');
  });
});

describe("the sheet's print button", () => {
  it("prints this entry's sheet on A4, then leaves the printing state", async () => {
    const [id] = await manuscriptWith("character");
    const c = show();
    const printed: Array<string | null> = [];
    const print = vi.spyOn(window, "print").mockImplementation(() => {
      printed.push(useViewStore.getState().printEntityId);
    });
    try {
      const button = [...c.querySelectorAll("button")].find((b) => b.textContent === "imprimer")!;
      expect(button.title).toBe("Imprimer cette fiche, ou l'enregistrer en PDF");
      act(() => button.click());
      expect(useViewStore.getState().printEntityId).toBe(id);
      act(() => vi.advanceTimersByTime(PRINT_LAYOUT_MS));
      await flush();
      expect(printed).toEqual([id]);
      expect(document.documentElement.getAttribute("data-page-format")).toBe("a4");
      expect(useViewStore.getState().printEntityId).toBeNull();
    } finally {
      print.mockRestore();
    }
  });
});
