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
