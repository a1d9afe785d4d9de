import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { FakeShell } from "../shell/testing/fakeShell";
import { act, key, render, typeInto, type Rendered } from "../widgets/testing/testRender";
import { DEBOUNCE_MS } from "../widgets/DebouncedField";
import { ExportMenu } from "./ExportMenu";
import { PRINT_LAYOUT_MS, printEntitySheet } from "./print";
import { project } from "./testing/manuscripts";

const realSetAuthor = useManuscriptStore.getState().setProjectAuthor;
let shown: Rendered;
let uninstall = () => {};

beforeEach(() => {
  useManuscriptStore.setState({ projects: [project("Mon roman", "Jeanne")], projectId: "p", nodes: [] });
  shown = render(<ExportMenu />);
});
afterEach(() => {
  shown.unmount();
  uninstall();
  useManuscriptStore.setState({ projects: [], projectId: null, nodes: [], setProjectAuthor: realSetAuthor });
  useViewStore.setState({ printing: false, printEntityId: null });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const toggle = () => shown.container.querySelector<HTMLButtonElement>("button[data-tour=export]")!;
const menu = () => shown.container.querySelector("[role=menu]");
const items = () => [...shown.container.querySelectorAll<HTMLButtonElement>("[role=menuitem]")];
const item = (label: string) => items().find((b) => b.textContent!.startsWith(label))!;
const itemTexts = () => items().map((b) => [...b.children].map((c) => c.textContent));

/** The desktop shell, with a save dialog that answers when the test says. */
function desktop(): { shell: FakeShell; answer: (path: string | null) => Promise<void> } {
  let answer: (path: string | null) => void = () => {};
  const shell = new FakeShell()
    .on("plugin:dialog|save", () => new Promise((resolve) => (answer = resolve)))
    .on("write_export", () => null);
  uninstall = shell.install();
  return {
    shell,
    answer: async (path) => {
      await act(async () => answer(path));
    },
  };
}

async function waitIdle() {
  await vi.waitFor(() => expect(items().every((b) => !b.disabled)).toBe(true));
}

describe("ExportMenu", () => {
  it("opens from its toggle on the author field and six items with their hints, then « Annuler »", () => {
    expect(toggle().className).toBe("btn btn-secondary btn-compact");
    expect(toggle().getAttribute("aria-expanded")).toBe("false");
    expect(toggle().hasAttribute("data-popover-toggle")).toBe(true);
    act(() => toggle().click());
    expect(toggle().className).toBe("btn btn-secondary btn-compact is-active");
    expect(toggle().getAttribute("aria-expanded")).toBe("true");
    expect(menu()!.querySelector(".eyebrow")!.textContent).toBe("Exporter");
    expect(menu()!.querySelector("label")!.textContent).toBe("Nom d'auteur");
    const field = menu()!.querySelector("input")!;
    expect([field.value, field.placeholder]).toEqual(["Jeanne", "tel qu'il doit paraître"]);
    expect(itemTexts()).toEqual([
      ["Word — manuscrit", "à envoyer à une maison d'édition"],
      ["PDF — A4", "le format qu'attend un éditeur"],
      ["PDF — format roman", "le format courant d'un roman broché"],
      ["PDF — format poche", "le format d'un livre de poche"],
      ["EPUB — livre numérique", "pour les liseuses et l'auto-édition"],
      ["Texte brut", "pour coller le texte ailleurs, sans mise en forme"],
    ]);
    expect(menu()!.lastElementChild!.textContent).toBe("Annuler");
    act(() => (menu()!.lastElementChild as HTMLButtonElement).click());
    expect(menu()).toBeNull();
    act(() => toggle().click());
    act(() => toggle().click());
    expect(menu()).toBeNull();
  });

  it("is absent while no manuscript is open", () => {
    act(() => useManuscriptStore.setState({ projectId: null }));
    expect(shown.container.innerHTML).toBe("");
  });

  it("hands the author's name to the store after a pause in typing", () => {
    vi.useFakeTimers();
    const setAuthor = vi.fn(async () => {});
    useManuscriptStore.setState({ setProjectAuthor: setAuthor });
    act(() => toggle().click());
    typeInto(menu()!.querySelector("input")!, "  ");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS));
    expect(setAuthor.mock.calls).toEqual([["  "]]);
  });

  it("shows « … » on the running export alone and keeps the others usable; a cancelled dialog closes the menu quietly", async () => {
    const { shell, answer } = desktop();
    act(() => toggle().click());
    await act(async () => item("Texte brut").click());
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    expect(itemTexts().map(([label]) => label)).toEqual([
      "Word — manuscrit",
      "PDF — A4",
      "PDF — format roman",
      "PDF — format poche",
      "EPUB — livre numérique",
      "…",
    ]);
    expect(items().map((b) => b.disabled)).toEqual([false, false, false, false, false, true]);
    expect(shell.calls[0]!.args).toEqual({ defaultPath: "mon-roman.txt", filters: [{ name: "Texte brut", extensions: ["txt"] }] });
    await answer(null);
    await waitIdle();
    expect(menu()).toBeNull();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|save"]);
  });

  it("writes the text export, UTF-8 without a byte-order mark, and closes", async () => {
    const { shell, answer } = desktop();
    act(() => toggle().click());
    await act(async () => item("Texte brut").click());
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    await answer("/home/j/mon-roman.txt");
    await vi.waitFor(() => expect(menu()).toBeNull());
    const data = shell.calls[1]!.args!.data as number[];
    expect(new TextDecoder().decode(new Uint8Array(data))).toBe("Mon roman\n");
  });

  it("shows a failure under the items, keeps the menu open, and forgets it on closing", async () => {
    const { shell, answer } = desktop();
    shell.on("write_export", () => {
      throw "écriture de /lecture/seule.epub : Permission denied (os error 13)";
    });
    act(() => toggle().click());
    await act(async () => item("EPUB").click());
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    await answer("/lecture/seule.epub");
    await waitIdle();
    expect(menu()!.lastElementChild!.textContent).toBe("écriture de /lecture/seule.epub : Permission denied (os error 13)");
    key(document.body, "Escape");
    expect(menu()).toBeNull();
    act(() => toggle().click());
    expect(menu()!.lastElementChild!.textContent).toBe("Annuler");
  });

  it("prints through the print sequence and closes once the dialog returns", async () => {
    vi.useFakeTimers();
    const print = vi.spyOn(window, "print").mockImplementation(() => {
      expect(useViewStore.getState().printing).toBe(true);
    });
    act(() => toggle().click());
    await act(async () => item("PDF — format poche").click());
    expect(item("…").disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS));
    expect(menu()).toBeNull();
    expect(print).toHaveBeenCalledTimes(1);
    expect(document.documentElement.getAttribute("data-page-format")).toBe("poche");
    expect(useViewStore.getState().printing).toBe(false);
  });

  it.each([
    ["a PDF item", () => act(async () => item("PDF — format poche").click())],
    ["an entry's sheet", () => printEntitySheet("e1")],
  ])("ignores %s chosen while a print runs, and closes once that print has run", async (_, second) => {
    vi.useFakeTimers();
    let ended: () => void = () => {};
    // The desktop application's print() answers once the print has run.
    const print = vi
      .spyOn(window, "print")
      .mockImplementation(() => new Promise<void>((resolve) => (ended = resolve)) as unknown as undefined);
    act(() => toggle().click());
    await act(async () => item("PDF — A4").click());
    await act(async () => vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS));
    expect(print).toHaveBeenCalledTimes(1);

    await act(async () => vi.advanceTimersByTimeAsync(120 - PRINT_LAYOUT_MS));
    await second();
    await act(async () => vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS * 2));
    expect(print).toHaveBeenCalledTimes(1);
    expect(itemTexts().map(([label]) => label)).toEqual([
      "Word — manuscrit",
      "…",
      "PDF — format roman",
      "PDF — format poche",
      "EPUB — livre numérique",
      "Texte brut",
    ]);
    expect(document.documentElement.getAttribute("data-page-format")).toBe("a4");
    expect([useViewStore.getState().printing, useViewStore.getState().printEntityId]).toEqual([true, null]);

    await act(async () => ended());
    expect(menu()).toBeNull();
    expect([useViewStore.getState().printing, useViewStore.getState().printEntityId]).toEqual([false, null]);
  });

  it("exports with the author's name typed just before, once it is stored", async () => {
    let stored: () => void = () => {};
    const setAuthor = vi.fn(
      (name?: string | null) =>
        new Promise<void>((resolve) => {
          stored = () => {
            useManuscriptStore.setState({ projects: [project("Mon roman", name?.trim() || null)] });
            resolve();
          };
        }),
    );
    useManuscriptStore.setState({ setProjectAuthor: setAuthor });
    const { shell, answer } = desktop();
    act(() => toggle().click());
    const field = menu()!.querySelector("input")!;
    act(() => field.focus());
    typeInto(field, "Marie");
    act(() => field.blur());
    await act(async () => item("EPUB").click());
    expect(shell.calls).toHaveLength(0);
    await act(async () => stored());
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    await answer("/home/j/livre.epub");
    await vi.waitFor(() => expect(menu()).toBeNull());
    const { unzipSync, strFromU8 } = await import("fflate");
    const opf = strFromU8(unzipSync(new Uint8Array(shell.calls[1]!.args!.data as number[]))["OEBPS/content.opf"]!);
    expect(opf).toContain("<dc:creator>Marie</dc:creator>");
  });
});
