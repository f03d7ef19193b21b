// The lyrics font choices, served with the page (the windows have no network). Lyrics are
// drawn bold, so the bold face of each family is enough. The CJK families are registered
// only where a view shows them (cjkFaces.ts).
import "@fontsource/montserrat/700.css";
import "@fontsource/nunito/700.css";
import "@fontsource/lexend/700.css";
import "@fontsource/playfair-display/700.css";
