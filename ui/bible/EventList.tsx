import { useShallow } from "zustand/react/shallow";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { SideList, SideListRow } from "../workspace/SideList";
import { scrollIntoViewById, storyOrder } from "./timeline";

/** The timeline view's sidebar list: the events in story order. */
export function EventList() {
  const { events, eventId } = useBibleStore(useShallow((s) => ({ events: s.events, eventId: s.eventId })));
  const projectId = useManuscriptStore((s) => s.projectId);

  const choose = (id: string) => {
    useBibleStore.getState().selectEvent(id);
    // Once the block is drawn as the chosen one, bring it into view.
    requestAnimationFrame(() => scrollIntoViewById(`event-${id}`));
  };

  return (
    <SideList
      empty={events.length === 0 ? "Aucun événement." : null}
      action={{
        label: "Ajouter un événement",
        disabled: projectId === null,
        onClick: () => projectId !== null && void useBibleStore.getState().addEvent(projectId),
      }}
    >
      {storyOrder(events).map((event) => (
        <SideListRow
          key={event.id}
          label={event.title}
          aside={event.storyDate ?? ""}
          active={event.id === eventId}
          onClick={() => choose(event.id)}
        />
      ))}
    </SideList>
  );
}
