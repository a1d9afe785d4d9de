import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { SideList, SideListRow } from "../widgets/SideList";
import { noteLabel } from "./notes";
import { scrollIntoViewById } from "./timeline";

/** The ideas view's sidebar list: every idea, its chapter aside; a click brings its card into view. */
export function NoteList() {
  const notes = useBibleStore((s) => s.notes);
  const nodes = useManuscriptStore((s) => s.nodes);
  const projectId = useManuscriptStore((s) => s.projectId);
  const titles = new Map(nodes.map((n) => [n.id, n.title]));

  return (
    <SideList
      empty={notes.length === 0 ? "Aucune idée." : null}
      action={{
        label: "Ajouter une idée",
        disabled: projectId === null,
        onClick: () => projectId !== null && void useBibleStore.getState().addNote(projectId, null),
      }}
    >
      {notes.map((note) => (
        <SideListRow
          key={note.id}
          label={noteLabel(note.title)}
          aside={note.nodeId !== null ? (titles.get(note.nodeId) ?? "") : ""}
          onClick={() => scrollIntoViewById(`note-${note.id}`)}
        />
      ))}
    </SideList>
  );
}
