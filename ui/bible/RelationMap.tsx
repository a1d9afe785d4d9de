import type { Entity, Relation } from "../data/records";
import { CENTRE_X, CENTRE_Y, MAP_HEIGHT, MAP_WIDTH, spokeAt } from "./relationLayout";
import { entityLinks } from "./universe";

export interface RelationMapProps {
  entity: Entity;
  relations: readonly Relation[];
  entities: readonly Entity[];
  onSelect: (entityId: string) => void;
}

/** The entry in the centre and each linked entry around it, the link's label along the spoke. */
export function RelationMap({ entity, relations, entities, onSelect }: RelationMapProps) {
  const links = entityLinks(entity.id, relations, entities);
  if (links.length === 0) return null;
  return (
    <svg
      viewBox={`0 0 ${MAP_WIDTH} ${MAP_HEIGHT}`}
      className="mb-6 block h-auto w-full select-none"
      role="img"
      aria-label={`Relations de ${entity.name}`}
    >
      {links.map(({ relation, other }, i) => {
        const spoke = spokeAt(i, links.length);
        return (
          <g key={relation.id} data-spoke={i}>
            <line x1={CENTRE_X} y1={CENTRE_Y} x2={spoke.endX} y2={spoke.endY} strokeWidth={1} className="stroke-ink-12" />
            <text
              x={spoke.labelX}
              y={spoke.labelY}
              dy={-4}
              fontSize={9}
              textAnchor="middle"
              transform={`rotate(${spoke.labelRotation} ${spoke.labelX} ${spoke.labelY})`}
              className="fill-ink-45"
            >
              {relation.label}
            </text>
            <circle cx={spoke.endX} cy={spoke.endY} r={3} className="fill-ink-45" />
            <text
              x={spoke.endX}
              y={spoke.endY}
              dy={spoke.nameDy}
              fontSize={11}
              textAnchor="middle"
              className="cursor-pointer fill-ink-70 hover:fill-ink"
              onClick={() => onSelect(other.id)}
            >
              {other.name}
            </text>
          </g>
        );
      })}
      <circle cx={CENTRE_X} cy={CENTRE_Y} r={4} className="fill-ink" />
      <text x={CENTRE_X} y={CENTRE_Y} dy={-12} fontSize={12} textAnchor="middle" className="fill-ink">
        {entity.name}
      </text>
    </svg>
  );
}
