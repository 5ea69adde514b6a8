// The HUD view's root; the view itself comes later.
export function HudApp() {
  return <div className="hud-view" data-hud-view="" />;
}
