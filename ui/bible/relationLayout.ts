// The geometry of the relation map: the entry in the centre, each link on a circle
// around it, the first spoke straight up and the others clockwise, evenly spaced.

export const MAP_WIDTH = 520;
export const MAP_HEIGHT = 300;
export const CENTRE_X = 260;
export const CENTRE_Y = 150;
export const RADIUS = 105;
/** Where a link's label sits on its spoke, as a share of the radius. */
export const LABEL_SHARE = 0.52;

export interface Spoke {
  /** Angle of the spoke in radians, from the positive x axis, y pointing down. */
  angle: number;
  /** The spoke's outer end, where the linked entry's dot and name sit. */
  endX: number;
  endY: number;
  /** The label's point on the spoke. */
  labelX: number;
  labelY: number;
  /** Rotation of the label about its point, in degrees; turned half a circle on the left so it never reads upside down. */
  labelRotation: number;
  /** Vertical offset of the linked entry's name: above its dot in the upper part of the circle, below it otherwise. */
  nameDy: number;
}

/** The spoke of link `index` among `count` links. */
export function spokeAt(index: number, count: number): Spoke {
  const angle = (index / count) * 2 * Math.PI - Math.PI / 2;
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const degrees = (angle * 180) / Math.PI;
  return {
    angle,
    endX: CENTRE_X + RADIUS * c,
    endY: CENTRE_Y + RADIUS * s,
    labelX: CENTRE_X + RADIUS * LABEL_SHARE * c,
    labelY: CENTRE_Y + RADIUS * LABEL_SHARE * s,
    labelRotation: c < 0 ? degrees + 180 : degrees,
    nameDy: s < -0.2 ? -10 : 18,
  };
}
