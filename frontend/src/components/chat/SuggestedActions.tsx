// Starting prompts shown in an empty chat; choosing one fills the text box without sending.

export const kSuggestions = [
  { title: '🌍 Quiz me on world capitals', prompt: 'Quiz me on world capitals to enhance my geography skills' },
  {
    title: '⚛️ Explain Quantum Computing',
    prompt: 'Explain quantum computing to me in simple terms and provide a real world example.',
  },
  {
    title: '🍳 Create a recipe',
    prompt:
      'Create a recipe using ingredients from my kitchen. My kitchen has the following ingredients: Tomatoes, onions, garlic, olive oil, salt, pepper, and herbs.',
  },
  {
    title: '💡 Brainstorm startup names',
    prompt:
      'Help me brainstorm names for my startup. My startup is about using AI for helping lawyers with their work.',
  },
  {
    title: '🐍 Python code to calculate primes',
    prompt: 'Write a function in python to calculate primes using the Sieve of Eratosthenes method.',
  },
  { title: '🎋 Write a haiku about coding', prompt: 'Write a haiku about using coding to create a better world.' },
] as const;

export function SuggestedActions({ onPick }: { onPick: (prompt: string) => void }) {
  return (
    <div role="group" aria-label="Suggested prompts to get started" className="grid grid-cols-1 gap-2 sm:grid-cols-2">
      {kSuggestions.map((suggestion, index) => (
        <button
          key={suggestion.title}
          type="button"
          style={{ animationDelay: `${index * 0.05}s` }}
          aria-label={`Use suggestion: ${suggestion.title}`}
          onClick={() => onPick(suggestion.prompt)}
          className="animate-rise rounded-xl border px-4 py-3 text-left text-sm hover:bg-accent"
        >
          {suggestion.title}
        </button>
      ))}
    </div>
  );
}
