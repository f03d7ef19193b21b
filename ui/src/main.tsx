import { createRoot } from "react-dom/client";

// The role of this window comes from ?window= (absent for the player window).
const role = new URLSearchParams(window.location.search).get("window") ?? "main";
document.documentElement.dataset.windowType = role;

createRoot(document.getElementById("root")!).render(<div id="app" data-role={role}>Melodrift</div>);
