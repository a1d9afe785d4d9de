import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useManuscriptStore, type ImportedChapter } from "../../data/stores/manuscriptStore";
import { act, key, render, type Rendered } from "../../widgets/testing/testRender";
import { appendSummary, ImportButton } from "./ImportButton";
import { importKit, WAIT } from "./testing/importKit";

const realImport = useManuscriptStore.getState().importChapters;
let shown: Rendered;

beforeEach(() => {
  useManuscriptStore.setState({ projectId: "p1", importChapters: realImport });
  shown = render(<ImportButton />);
});

afterEach(() => {
  shown.unmount();
  vi.restoreAllMocks();
});

const kit = importKit(() => shown.container);
const { button, popover } = kit;

/** Chooses a file in the hidden input, as the file dialog does, and waits for it to be read. */
async function choose(file: File): Promise<void> {
  await kit.choose(file);
  await vi.waitFor(() => expect(button("Importer")?.disabled).toBe(false), WAIT);
}

describe("the import preview", () => {
  it.each<[string, ImportedChapter[], string]>([
    ["one block", [{ title: "notes", html: "<p>a b</p>" }], "Un seul bloc de texte trouvé — aucun titre de chapitre repéré. 2 mots. Ils s'ajouteront à la suite des vôtres."],
    [
      "several chapters, counted for fr-BE",
      [
        { title: "Un", html: `<p>${"mot ".repeat(1200)}</p>` },
        { title: "Deux", html: "<p>a &amp; b</p>" },
      ],
      "2 chapitres trouvés. 1\u202f203 mots. Ils s'ajouteront à la suite des vôtres.",
    ],
  ])("says what %s brings", (_, chapters, sentence) => {
    expect(appendSummary(chapters)).toBe(sentence);
  });

  it("lists the first 30 titles, then an ellipsis; « annuler » and Escape close it", async () => {
    const text = Array.from({ length: 31 }, (_, i) => `# Chapitre ${i + 1}\nTexte.`).join("\n");
    await choose(new File([text], "long.md"));
    expect(popover()?.textContent).toContain("31 chapitres trouvés. 31 mots.");
    const titles = [...popover()!.querySelectorAll("li")].map((li) => li.textContent);
    expect(titles).toHaveLength(31);
    expect(titles.at(-2)).toBe("Chapitre 30");
    expect(titles.at(-1)).toBe("…");
    act(() => button("annuler")!.click());
    expect(popover()).toBeNull();

    await choose(new File([text], "long.md"));
    key(document.body, "Escape");
    expect(popover()).toBeNull();
  });

  it("shows a reading failure with « fermer » only", async () => {
    await choose(new File(["pas un document"], "faux.docx"));
    expect(popover()?.textContent).toContain("lecture du fichier impossible : ");
    expect(button("ajouter au manuscrit")).toBeUndefined();
    act(() => button("fermer")!.click());
    expect(popover()).toBeNull();
  });

  it("shows the store's failure in the popover and does not offer the same chapters again", async () => {
    const importChapters = vi.fn(() => Promise.reject("database is locked"));
    useManuscriptStore.setState({ importChapters });
    await choose(new File(["# Un\nTexte."], "a.md"));
    act(() => button("ajouter au manuscrit")!.click());
    await vi.waitFor(() => expect(popover()?.textContent).toContain("database is locked"), WAIT);
    expect(importChapters).toHaveBeenCalledWith("p1", [{ title: "Un", html: "<p>Texte.</p>" }]);
    expect(button("ajouter au manuscrit")).toBeUndefined();
    expect(button("fermer")).toBeDefined();
  });

  it("is not offered without an open manuscript", () => {
    act(() => useManuscriptStore.setState({ projectId: null }));
    expect(button("Importer")!.disabled).toBe(true);
  });
});
