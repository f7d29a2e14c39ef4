// The option tables: the value the page keeps and sends to the core, and the text shown for it.

export const LANGUAGES = [
  { value: 'en', label: 'English' },
  { value: 'zh', label: 'Chinese (Simplified)' },
  { value: 'zh-tw', label: 'Chinese (Traditional)' },
  { value: 'ja', label: 'Japanese' },
  { value: 'ko', label: 'Korean' },
  { value: 'fr', label: 'French' },
  { value: 'de', label: 'German' },
  { value: 'es', label: 'Spanish' },
  { value: 'ru', label: 'Russian' },
];

export const LATENCY_MODES = [
  { value: 'ultra-low', label: 'Ultra Low (400-700ms)' },
  { value: 'balanced', label: 'Balanced (700-1200ms)' },
  { value: 'maximum-accuracy', label: 'Maximum Accuracy (1.5-2.5s, Kokoro TTS)' },
];

export const ASR_MODELS = [
  { value: 'auto', label: 'Auto (from latency mode)' },
  { value: 'tiny', label: 'Tiny (fastest, least accurate)' },
  { value: 'small', label: 'Small' },
  { value: 'medium', label: 'Medium' },
  { value: 'large-v3', label: 'Large v3 (slowest, most accurate)' },
];

export const TRANSLATION_ENGINES = [
  { value: 'nllb', label: 'NLLB-200 -- local, free, no key needed (default)' },
  { value: 'llm', label: 'LLM -- needs your own API key' },
];

export const TTS_ENGINES = [
  { value: 'auto', label: 'Auto (from latency mode)' },
  { value: 'piper', label: 'Piper (native, no Python)' },
  { value: 'kokoro', label: 'Kokoro (higher quality, Python)' },
  { value: 'elevenlabs', label: 'ElevenLabs (cloud, needs your own API key)' },
];

export const KOKORO_VOICES = [
  { value: 'am_michael', label: 'Michael (deep male)' },
  { value: 'am_onyx', label: 'Onyx (deep male)' },
  { value: 'am_adam', label: 'Adam (male)' },
  { value: 'af_bella', label: 'Bella (female)' },
  { value: 'af_heart', label: 'Heart (female)' },
  { value: 'bm_george', label: 'George (British male)' },
];

export const PIPER_VOICE_LABELS = {
  'en_US-norman-medium': 'Norman (deep, dramatic male)',
  'en_US-ryan-high': 'Ryan (clear male, high quality)',
};

export const ELEVENLABS_MODELS = [
  { value: 'eleven_multilingual_v2', label: 'Multilingual v2 (best quality)' },
  { value: 'eleven_flash_v2_5', label: 'Flash v2.5 (lower latency)' },
];

// Each provider's OpenAI-compatible API base; "openai" is also the core's default base URL.
export const LLM_PROVIDERS = {
  groq: { label: 'Groq (free tier, fast)', baseUrl: 'https://api.groq.com/openai/v1', defaultModel: 'llama-3.3-70b-versatile' },
  openrouter: {
    label: 'OpenRouter (has free models)',
    baseUrl: 'https://openrouter.ai/api/v1',
    defaultModel: 'meta-llama/llama-3.3-70b-instruct:free',
  },
  openai: { label: 'OpenAI', baseUrl: 'https://api.openai.com/v1', defaultModel: 'gpt-4o-mini' },
  deepseek: { label: 'DeepSeek', baseUrl: 'https://api.deepseek.com/v1', defaultModel: 'deepseek-chat' },
  kimi: { label: 'Kimi (Moonshot)', baseUrl: 'https://api.moonshot.ai/v1', defaultModel: 'moonshot-v1-8k' },
  custom: { label: 'Custom', baseUrl: '', defaultModel: '' },
};

export const STAGE_BOXES = [
  { key: 'transcribing', label: 'Transcribing' },
  { key: 'translating', label: 'Translating' },
  { key: 'speaking', label: 'Speaking' },
];

export const DEFAULT_ELEVEN_VOICE_ID = '21m00Tcm4TlvDq8ikWAM';
