// Placeholder entry until the page lands.
const root = document.getElementById('root');
if (root) root.textContent = 'Quorlan';
