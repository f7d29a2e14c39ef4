const LOGO_URL = '/zorvikTranslation.png';

export function App() {
  return (
    <main class="app">
      <header class="brand">
        <img src={LOGO_URL} alt="zorvikTranslator" class="logo" />
        <div>
          <h1>zorvikTranslator</h1>
          <p class="subtitle">Universal audio translator -- pluggable ASR / MT / TTS, local-first</p>
        </div>
      </header>
    </main>
  );
}
