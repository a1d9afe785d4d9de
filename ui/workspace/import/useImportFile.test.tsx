import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { repo } from "../../data/repo";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import { act, render, type Rendered } from "../../widgets/testing/testRender";
import { WelcomeScreen } from "../WelcomeScreen";
import { ImportButton } from "./ImportButton";
import { importKit, WAIT } from "./testing/importKit";
import { clearImportFailure } from "./useImportFile";

/** The root's choice between the first-manuscript screen and the workspace's import. */
function Root() {
  const any = useManuscriptStore((s) => s.projects.length > 0);
  return any ? <ImportButton /> : <WelcomeScreen />;
}

const DRAFT = ["Un", "Deux", "Trois", "Quatre"].map((t) => `# ${t}\nTexte de ${t.toLowerCase()}.`).join("\n\n");
const quota = () => new DOMException("Setting the value of 'ardel:dev-store' exceeded the quota.", "QuotaExceededError");

let shown: Rendered;

beforeEach(() => {
  localStorage.clear();
  clearImportFailure();
  useManuscriptStore.setState({ ready: true, projects: [], projectId: null, nodes: [], nodeId: null });
  shown = render(<Root />);
});

afterEach(() => {
  shown.unmount();
  vi.restoreAllMocks();
});

const { button, popover, choose } = importKit(() => shown.container);
const titles = () => useManuscriptStore.getState().nodes.map((n) => n.title);

/** The store fills up at the given write of a chapter's text. */
function fullAt(write: number) {
  const real = repo.updateNodeContent.bind(repo);
  let calls = 0;
  vi.spyOn(repo, "updateNodeContent").mockImplementation((...args) => (++calls === write ? Promise.reject(quota()) : real(...args)));
}

const FULL = "import interrompu : 2 chapitres sur 4 enregistrés, plus de place pour enregistrer la suite : QuotaExceededError: Setting the value of 'ardel:dev-store' exceeded the quota.";

describe("an import whose chapters cannot all be stored", () => {
  it("from the first-manuscript screen: the sidebar's import says how many were stored, and they show", async () => {
    await choose(new File([DRAFT], "roman.md"));
    await vi.waitFor(() => expect(button("Créer le manuscrit")).toBeDefined(), WAIT);
    fullAt(3);
    await act(async () => button("Créer le manuscrit")!.click());
    await vi.waitFor(() => expect(popover()?.textContent).toContain(FULL), WAIT);
    expect(titles()).toEqual(["Un", "Deux"]);
    expect(useManuscriptStore.getState().nodeId).toBe(useManuscriptStore.getState().nodes[0]!.id);
    // No empty chapter stands for the one that was lost.
    expect((await repo.listNodes(useManuscriptStore.getState().projectId!)).map((n) => n.content)).toEqual([
      "<p>Texte de un.</p>",
      "<p>Texte de deux.</p>",
    ]);
    act(() => button("fermer")!.click());
    expect(popover()).toBeNull();
  });

  it("from the sidebar: the failure with its count, the stored chapters in the tree at once", async () => {
    await act(async () => useManuscriptStore.getState().createProject("Roman", { empty: true }));
    await vi.waitFor(() => expect(button("Importer")).toBeDefined(), WAIT);
    await choose(new File([DRAFT], "suite.md"));
    await vi.waitFor(() => expect(button("ajouter au manuscrit")).toBeDefined(), WAIT);
    fullAt(3);
    await act(async () => button("ajouter au manuscrit")!.click());
    await vi.waitFor(() => expect(popover()?.textContent).toContain(FULL), WAIT);
    expect(titles()).toEqual(["Un", "Deux"]);
    expect(button("ajouter au manuscrit")).toBeUndefined();
  });

  it("a reading failure from the first-manuscript screen stays under its hint", async () => {
    await choose(new File([new Uint8Array(0)], "vide.docx"));
    await vi.waitFor(() => expect(shown.container.textContent).toContain("lecture du fichier impossible : le fichier est vide"), WAIT);
    expect(useManuscriptStore.getState().projects).toEqual([]);
  });
});
