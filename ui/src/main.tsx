import { createRoot } from "react-dom/client";
import { roleFromSearch, windowTypeAttribute } from "./app/role";

// The role of this window comes from ?window= (absent for the player window).
const role = roleFromSearch(window.location.search);
document.documentElement.dataset.windowType = windowTypeAttribute(role);

createRoot(document.getElementById("root")!).render(<div id="app" data-role={role}>Melodrift</div>);
