import { afterEach, describe, expect, it } from "vitest";
import { freshEntity, freshNode, type Entity } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { act, render, type Rendered } from "../widgets/testing/testRender";
import { EntityPrintSheet, ManuscriptPrintSheet, PrintSheets } from "./PrintSheets";
import { project, sampleManuscript, treeNode } from "./testing/manuscripts";

let shown: Rendered | null = null;
function unmount() {
  shown?.unmount();
  shown = null;
}
afterEach(unmount);
const show = (node: React.ReactNode) => (shown = render(node)).container;

describe("ManuscriptPrintSheet", () => {
  it("prints a title page, then each node with every block, top-level nodes on a new page", () => {
    const { project: p, tree } = sampleManuscript();
    tree.push(treeNode("Épilogue", "<p></p><p>Fin<br>du livre</p>"));
    const sheet = show(<ManuscriptPrintSheet project={{ ...p, subtitle: "roman" }} tree={tree} />).firstElementChild!;
    expect(sheet.className).toBe("print-sheet");
    expect(sheet.querySelector("h1.print-title")!.textContent).toBe("L'Été");
    expect([...sheet.querySelectorAll(".print-subtitle")].map((e) => e.textContent)).toEqual(["roman", "Jeanne d'Arc"]);
    const sections = [...sheet.querySelectorAll("section")];
    expect(sections.map((s) => [s.className, s.querySelector("h2.print-heading")!.textContent])).toEqual([
      ["print-section print-break", "Première partie"],
      ["print-section", "Un"],
      ["print-section", "Deux"],
      ["print-section print-break", "Épilogue"],
    ]);
    expect(sections[1]!.querySelector(".manuscript")!.innerHTML).toBe(
      "<p>Il <strong>dit</strong> <em>non</em>.</p><p></p><hr><blockquote><p>Citation</p></blockquote>" +
        "<blockquote><p>Deux</p></blockquote><h1>Sous-titre</h1><h2>Petit</h2><p><strong><em>fort</em></strong></p>",
    );
    expect(sections[3]!.querySelector(".manuscript")!.innerHTML).toBe("<p></p><p>Fin<br>du livre</p>");
  });

  it("prints no subtitle line without subtitle or author, and outside text as text", () => {
    const sheet = show(<ManuscriptPrintSheet project={project("<b>Roman</b>")} tree={[treeNode("<i>Un</i>", "<p>&lt;script&gt;</p>")]} />);
    expect(sheet.querySelectorAll(".print-subtitle")).toHaveLength(0);
    expect(sheet.querySelector(".print-title")!.textContent).toBe("<b>Roman</b>");
    expect(sheet.querySelector(".print-heading")!.textContent).toBe("<i>Un</i>");
    expect(sheet.querySelector(".manuscript")!.textContent).toBe("<script>");
  });
});

const NOW = "2024-05-01T10:00:00.000Z";
function entity(id: string, name: string, patch: Partial<Entity> = {}): Entity {
  return { ...freshEntity(id, { projectId: "p", kind: "character", name, fields: {} }, NOW), ...patch };
}
const chapter = (id: string, title: string, position: number) =>
  freshNode(id, { projectId: "p", parentId: null, kind: "chapter", title, position }, NOW);

describe("EntityPrintSheet", () => {
  afterEach(() => {
    unmount();
    useBibleStore.setState({ entities: [], relations: [], mentions: [] });
    useManuscriptStore.setState({ nodes: [] });
  });

  it("prints the kind, name, summary, every field, the links, the tags and the chapters in their order", () => {
    const marc = entity("e1", "Marc", {
      summary: "Le frère cadet.",
      fields: { Âge: "32", Rôle: "", Voix: "grave\nlente" },
      tags: ["famille", "nord"],
    });
    useBibleStore.setState({
      entities: [marc, entity("e2", "Anne"), entity("e3", "Le phare", { kind: "place" })],
      relations: [
        { id: "r1", fromEntity: "e1", toEntity: "e2", label: "frère de", createdAt: NOW },
        { id: "r2", fromEntity: "e3", toEntity: "e1", label: "abrite", createdAt: NOW },
        { id: "r3", fromEntity: "e1", toEntity: "gone", label: "ami de", createdAt: NOW },
        { id: "r4", fromEntity: "e2", toEntity: "e3", label: "habite", createdAt: NOW },
      ],
      mentions: [
        { nodeId: "c3", entityId: "e1" },
        { nodeId: "c1", entityId: "e1" },
        { nodeId: "c2", entityId: "e2" },
        { nodeId: "deleted", entityId: "e1" },
      ],
    });
    useManuscriptStore.setState({ nodes: [chapter("c1", "Un", 1), chapter("c2", "Deux", 2), chapter("c3", "Trois", 0)] });
    const sheet = show(<EntityPrintSheet entityId="e1" />).firstElementChild!;
    expect(sheet.className).toBe("print-sheet print-entity");
    expect(sheet.querySelector(".print-kind")!.textContent).toBe("Personnage");
    expect(sheet.querySelector("h1.print-heading")!.textContent).toBe("Marc");
    expect(sheet.querySelector(".print-summary")!.textContent).toBe("Le frère cadet.");
    const rows = [...sheet.querySelectorAll("dl.print-fields > div")].map((row) => [
      row.querySelector("dt")!.textContent,
      row.querySelector("dd")!.textContent,
    ]);
    expect(rows).toEqual([
      ["Âge", "32"],
      ["Rôle", " "],
      ["Voix", "grave\nlente"],
    ]);
    expect(sheet.querySelector("h2.print-subheading")!.textContent).toBe("Liens");
    expect([...sheet.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["frère de — Anne", "abrite — Le phare"]);
    expect([...sheet.querySelectorAll(".print-tags")].map((p) => p.textContent)).toEqual([
      "Étiquettes : famille, nord",
      "Apparaît dans : Trois, Un",
    ]);
  });

  it("leaves out what the entry does not have, and prints nothing for an entry not in the bible", () => {
    useBibleStore.setState({ entities: [entity("e1", "Seul", { kind: "object" })] });
    const sheet = show(<EntityPrintSheet entityId="e1" />).firstElementChild!;
    expect([...sheet.children].map((c) => c.className)).toEqual(["print-kind", "print-heading"]);
    expect(sheet.querySelector(".print-kind")!.textContent).toBe("Objet");
    shown!.rerender(<EntityPrintSheet entityId="absent" />);
    expect(shown!.container.innerHTML).toBe("");
  });
});

describe("PrintSheets", () => {
  afterEach(() => {
    unmount();
    useViewStore.setState({ printing: false, printEntityId: null });
    useManuscriptStore.setState({ projects: [], projectId: null, nodes: [] });
    useBibleStore.setState({ entities: [] });
  });

  it("shows the open manuscript while printing and the entry while its id is set, nothing otherwise", () => {
    useManuscriptStore.setState({ projects: [project("Roman")], projectId: "p", nodes: [chapter("c1", "Un", 0)] });
    useBibleStore.setState({ entities: [entity("e1", "Marc")] });
    const root = show(<PrintSheets />);
    expect(root.innerHTML).toBe("");
    act(() => useViewStore.getState().setPrinting(true));
    expect(root.querySelector(".print-title")!.textContent).toBe("Roman");
    expect(root.querySelector(".print-heading")!.textContent).toBe("Un");
    act(() => useViewStore.setState({ printing: false, printEntityId: "e1" }));
    expect([...root.children].map((c) => c.className)).toEqual(["print-sheet print-entity"]);
    act(() => useViewStore.getState().setPrintEntityId(null));
    expect(root.innerHTML).toBe("");
  });
});
