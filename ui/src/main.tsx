// Before React: its scheduler chooses how to queue its work when it loads.
import "./app/immediate";
// The page's own font, served with the page (the windows have no network).
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "./styles/fonts";
import "./styles/themes.css";
import "./styles/base.css";
import { bridge } from "./bridge";
import { startWindow } from "./app/startWindow";

function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

startWindow({
  search: window.location.search,
  bridge,
  storage: localStorageOrNull(),
  container: document.getElementById("root")!,
});
