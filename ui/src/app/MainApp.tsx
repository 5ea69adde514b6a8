import { HashRouter } from "react-router-dom";

import { AppRoutes } from "./AppRoutes";

/** The main window's application: the hash router over the app's routes. */
export function MainApp() {
  return (
    <HashRouter>
      <AppRoutes />
    </HashRouter>
  );
}
