// The lyrics font choices, served with the page (the windows have no network). Lyrics are
// drawn bold, so the bold face of each family is enough; the CJK families come in
// unicode-range slices that load only when a text needs them.
import "@fontsource/montserrat/700.css";
import "@fontsource/nunito/700.css";
import "@fontsource/lexend/700.css";
import "@fontsource/playfair-display/700.css";
import "@fontsource/noto-sans-jp/700.css";
import "@fontsource/noto-sans-kr/700.css";
import "@fontsource/noto-sans-sc/700.css";
