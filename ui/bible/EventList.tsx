import { memo } from "react";
import { useShallow } from "zustand/react/shallow";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { SideList, SideListRow } from "../widgets/SideList";
import { scrollIntoViewById, storyOrder } from "./timeline";

/** The timeline view's sidebar list: the events in story order. */
export function EventList() {
  const { events, eventId } = useBibleStore(useShallow((s) => ({ events: s.events, eventId: s.eventId })));
  const projectId = useManuscriptStore((s) => s.projectId);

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
        <EventRow key={event.id} id={event.id} title={event.title} date={event.storyDate ?? ""} active={event.id === eventId} />
      ))}
    </SideList>
  );
}

function choose(id: string): void {
  useBibleStore.getState().selectEvent(id);
  // Once the block is drawn as the chosen one, bring it into view.
  requestAnimationFrame(() => scrollIntoViewById(`event-${id}`));
}

/** One row, redrawn only when what it shows changes (a reorder changes none of it). */
const EventRow = memo(function EventRow(props: { id: string; title: string; date: string; active: boolean }) {
  return <SideListRow label={props.title} aside={props.date} active={props.active} onClick={() => choose(props.id)} />;
});
