// The listening waveform's model of the microphone level: a tracked noise floor, a voice gate
// with hysteresis, a gain that adapts to the speaker's loudness, a peak hold and an envelope. All
// times are in milliseconds.
import { alpha, clamp01 } from "./wave_math";

const FLOOR_START = 0.015;
const REFERENCE_START = 0.06;

/** The gate threshold for a noise floor: 0.022 above a quiet floor, never above 0.03. */
export function gateThreshold(floor: number): number {
  return clamp01(Math.min(0.03, Math.max(0.016, 0.022, floor + 0.007)));
}

/** The level above which a parked waveform wakes up again. */
export function wakeLevel(floor: number): number {
  const t = gateThreshold(floor);
  return t + 0.02 * (1 - t);
}

export interface LevelFrame {
  /** Envelope and peak hold for this frame's drawing (before a park resets them). */
  envelope: number;
  peak: number;
  gateOpen: boolean;
  /** True when this frame parked the model: the loop stops after drawing it. */
  parked: boolean;
  phase: number;
}

export class LevelModel {
  floor = FLOOR_START;
  gateOpen = false;
  closeTimer = 0;
  reference = REFERENCE_START;
  segmentStart = 0;
  lastVoice = 0;
  adaptationDone = false;
  gain = 1;
  peakHold = 0;
  envelope = 0;
  phase = 0;
  lastActivity = 0;
  parked = false;

  /** Everything back to its start, as when the display turns inactive or parks. */
  reset(): void {
    this.envelope = 0;
    this.peakHold = 0;
    this.gain = 1;
    this.reference = REFERENCE_START;
    this.segmentStart = 0;
    this.lastVoice = 0;
    this.closeTimer = 0;
    this.adaptationDone = false;
    this.gateOpen = false;
    this.floor = FLOOR_START;
  }

  threshold(): number {
    return gateThreshold(this.floor);
  }

  /** One frame at `now` with level `level`, `dt` after the previous one. */
  step(level: number, now: number, dt: number): LevelFrame {
    const L = clamp01(level);

    // 1. Noise floor: falls fast to quieter input, creeps up under steady noise, and slides back
    //    towards its start while someone speaks.
    const ceiling = Math.max(0.03, this.floor + 0.013);
    if (L < this.floor) this.floor += (L - this.floor) * alpha(dt, 320);
    else if (L > ceiling) this.floor += (FLOOR_START - this.floor) * alpha(dt, 14000);
    else this.floor += (L - this.floor) * alpha(dt, 2600);
    this.floor = clamp01(this.floor);

    // 2. Signal above the gate threshold, rescaled to 0..1.
    const T = gateThreshold(this.floor);
    const S = L > T ? (L - T) / (1 - T) : 0;

    // 3. Gate with hysteresis: opens at 0.02, closes after 180 ms below 0.011.
    if (!this.gateOpen) {
      if (S >= 0.02) {
        this.gateOpen = true;
        this.closeTimer = 0;
      }
    } else if (S >= 0.011) {
      this.closeTimer = 0;
    } else if (this.closeTimer === 0) {
      this.closeTimer = now;
    } else if (now - this.closeTimer > 180) {
      this.gateOpen = false;
      this.closeTimer = 0;
    }
    const open = this.gateOpen;

    // 4. Voice segments: a pause of 700 ms starts a new one, with a fresh loudness reference.
    if (open) {
      if (now - this.lastVoice > 700) {
        this.segmentStart = now;
        this.adaptationDone = false;
        this.reference = Math.max(REFERENCE_START, Math.min(0.42, S));
      }
      this.lastVoice = now;
    } else if (this.lastVoice !== 0 && now - this.lastVoice > 700) {
      this.adaptationDone = false;
    }

    // 5. Activity keeps the loop awake.
    if (open || S > 0.045) this.lastActivity = now;

    // 6. Loudness reference: learnt in the first 900 ms of a segment, relaxed while quiet.
    if (open && !this.adaptationDone && now - this.segmentStart <= 900) {
      const J = Math.min(0.42, S);
      this.reference += (J - this.reference) * (J > this.reference ? alpha(dt, 120) : alpha(dt, 1800));
    } else if (open) {
      this.adaptationDone = true;
    } else {
      this.reference += (REFERENCE_START - this.reference) * alpha(dt, 2600);
    }

    // 7. Gain: quiet speakers are lifted (up to 2.6), and hardly at all while the gate is closed.
    let target = Math.min(2.6, Math.max(0.95, 0.88 / Math.max(0.06, this.reference)));
    if (!open) target = Math.min(target, 1.03);
    this.gain += (target - this.gain) * (target < this.gain ? alpha(dt, 80) : alpha(dt, 320));

    // 8. Peak hold with a half-life of 120 ms (open) or 55 ms (closed).
    const v = clamp01(S * this.gain);
    const halfLife = open ? 120 : 55;
    this.peakHold = Math.max(this.peakHold * Math.exp((-Math.LN2 * dt) / halfLife), v);

    // 9. Envelope: fast attack, release slower while the gate is open.
    const x = open ? v : 0.2 * v;
    const e = clamp01(Math.pow(x, 0.45) * 1.4);
    this.envelope += (e - this.envelope) * (e > this.envelope ? alpha(dt, 35) : open ? alpha(dt, 34) : alpha(dt, 16));

    const envelope = this.envelope;
    const peak = this.peakHold;

    // 10. Park after 450 ms of quiet.
    let parked = false;
    if (envelope < 0.008 && now - this.lastActivity > 450) {
      parked = true;
      this.parked = true;
      this.reset();
    }

    // 11. The bars' motion advances with the voice.
    if (envelope > 0.02) this.phase += 0.22 * (dt / 16.67) * (0.7 + 0.9 * envelope);

    return { envelope, peak, gateOpen: open, parked, phase: this.phase };
  }
}
