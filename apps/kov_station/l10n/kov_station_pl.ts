<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>Application</name>
    <message>
        <source>KOV Station</source>
        <translation>KOV Station</translation>
    </message>
</context>
<context>
    <name>ClearHistoryDialog</name>
    <message>
        <source>Clear history</source>
        <comment>dialog title</comment>
        <translation>Wyczyść historię</translation>
    </message>
    <message>
        <source>This removes all played tracks, likes, and search history from this device.</source>
        <translation>Usuwa z tego urządzenia wszystkie odtworzone utwory, polubienia i historię wyszukiwania.</translation>
    </message>
    <message>
        <source>Type %1 to confirm.</source>
        <extracomment>%1 is the confirmation word.</extracomment>
        <translation>Wpisz %1, aby potwierdzić.</translation>
    </message>
    <message>
        <source>DELETE</source>
        <extracomment>The word the user types to confirm; capital letters.</extracomment>
        <translation>USUŃ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Clear history</source>
        <comment>confirm button</comment>
        <translation>Wyczyść historię</translation>
    </message>
</context>
<context>
    <name>History</name>
    <message>
        <source>Search artist, title, metadata...</source>
        <translation>Szukaj artysty, tytułu, metadanych...</translation>
    </message>
    <message>
        <source>Recently played</source>
        <translation>Ostatnio grane</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Wyniki wyszukiwania</translation>
    </message>
    <message>
        <source>Unknown artist</source>
        <translation>Nieznany artysta</translation>
    </message>
    <message>
        <source>No matches.</source>
        <translation>Brak wyników.</translation>
    </message>
    <message>
        <source>No tracks yet.</source>
        <translation>Brak utworów.</translation>
    </message>
</context>
<context>
    <name>NowPlaying</name>
    <message>
        <source>Radio KOV</source>
        <translation>Radio KOV</translation>
    </message>
    <message>
        <source>In good taste</source>
        <translation>W dobrym tonie</translation>
    </message>
    <message>
        <source>Like song</source>
        <translation>Polub utwór</translation>
    </message>
    <message>
        <source>Unlike song</source>
        <translation>Usuń polubienie</translation>
    </message>
    <message>
        <source>From the start</source>
        <translation>Od początku</translation>
    </message>
    <message>
        <source>Copy artist and title</source>
        <translation>Kopiuj wykonawcę i tytuł</translation>
    </message>
    <message>
        <source>Search on MusicBrainz</source>
        <extracomment>MusicBrainz is the name of the music database&apos;s web site; not translated.</extracomment>
        <translation>Szukaj w MusicBrainz</translation>
    </message>
    <message>
        <source>Play this song from its start, %1s back</source>
        <extracomment>%1 is a number of seconds.</extracomment>
        <translation>Odtwórz ten utwór od początku, %1s wstecz</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Język</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Systemowy</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Angielski</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polski</translation>
    </message>
    <message>
        <source>Desktop behavior</source>
        <translation>Zachowanie aplikacji</translation>
    </message>
    <message>
        <source>Minimize to tray</source>
        <translation>Minimalizuj do zasobnika</translation>
    </message>
    <message>
        <source>Tray-only app icon</source>
        <translation>Tylko ikona w zasobniku</translation>
    </message>
    <message>
        <source>Keep playback reachable from the tray.</source>
        <translation>Pozostaw odtwarzanie dostępne z zasobnika.</translation>
    </message>
    <message>
        <source>Tray is not available on this desktop.</source>
        <translation>Zasobnik nie jest dostępny na tym pulpicie.</translation>
    </message>
    <message>
        <source>Track notifications</source>
        <translation>Powiadomienia o utworach</translation>
    </message>
    <message>
        <source>Playback behavior</source>
        <translation>Zachowanie odtwarzania</translation>
    </message>
    <message>
        <source>Auto play on launch</source>
        <translation>Autoodtwarzanie po uruchomieniu</translation>
    </message>
    <message>
        <source>Start the stream automatically when the app opens.</source>
        <translation>Uruchamiaj stream automatycznie po otwarciu aplikacji.</translation>
    </message>
    <message>
        <source>Pause keeps the last minute</source>
        <translation>Pauza zachowuje ostatnią minutę</translation>
    </message>
    <message>
        <source>Sleep timer</source>
        <translation>Wyłącznik czasowy</translation>
    </message>
    <message>
        <source>Off</source>
        <extracomment>The sleep timer is off.</extracomment>
        <translation>Wyłączony</translation>
    </message>
    <message>
        <source>%1 min</source>
        <extracomment>A sleep-timer choice. %1 is a number of minutes.</extracomment>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>Clear history</source>
        <translation>Wyczyść historię</translation>
    </message>
    <message>
        <source>Export all plays…</source>
        <translation>Eksportuj wszystkie odtworzenia…</translation>
    </message>
    <message>
        <source>Export search results…</source>
        <translation>Eksportuj wyniki wyszukiwania…</translation>
    </message>
    <message>
        <source>Export history</source>
        <translation>Eksport historii</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <extracomment>Keep &quot;(*.csv)&quot; as it is: the file dialog reads the pattern from it.</extracomment>
        <translation>Pliki CSV (*.csv)</translation>
    </message>
    <message>
        <source>JSON files (*.json)</source>
        <extracomment>Keep &quot;(*.json)&quot; as it is: the file dialog reads the pattern from it.</extracomment>
        <translation>Pliki JSON (*.json)</translation>
    </message>
    <message>
        <source>History exported to %1</source>
        <extracomment>%1 is the path of the file written.</extracomment>
        <translation>Historię wyeksportowano do %1</translation>
    </message>
    <message>
        <source>Could not export the history: %1</source>
        <extracomment>%1 is the system&apos;s reason, such as &quot;Permission denied&quot;.</extracomment>
        <translation>Nie udało się wyeksportować historii: %1</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Wersja</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>nieznana</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Play stream</source>
        <translation>Odtwórz stream</translation>
    </message>
    <message>
        <source>Pause stream</source>
        <translation>Wstrzymaj stream</translation>
    </message>
    <message>
        <source>Live edge</source>
        <translation>Na żywo</translation>
    </message>
    <message>
        <source>%1s behind live</source>
        <extracomment>%1 is a number of seconds.</extracomment>
        <translation>%1s za live</translation>
    </message>
    <message>
        <source>(%1s buffered)</source>
        <extracomment>%1 is a number of seconds.</extracomment>
        <translation>(%1s w buforze)</translation>
    </message>
    <message>
        <source>−%1s</source>
        <extracomment>How far behind live, where there is little room. %1 is a number of seconds.</extracomment>
        <translation>−%1s</translation>
    </message>
    <message>
        <source>Back to live</source>
        <translation>Wróć na żywo</translation>
    </message>
    <message>
        <source>Volume knob</source>
        <translation>Pokrętło głośności</translation>
    </message>
    <message>
        <source>Volume, current level %1%</source>
        <extracomment>%1 is the volume in percent.</extracomment>
        <translation>Głośność, aktualnie %1%</translation>
    </message>
    <message>
        <source>HIGH</source>
        <extracomment>Caption on a small console button: a few capital letters.</extracomment>
        <translation>WYS</translation>
    </message>
    <message>
        <source>NRML</source>
        <extracomment>Caption on a small console button: a few capital letters.</extracomment>
        <translation>NORM</translation>
    </message>
    <message>
        <source>QLTY</source>
        <extracomment>Caption on a small console button: a few capital letters.</extracomment>
        <translation>JAKOŚĆ</translation>
    </message>
    <message>
        <source>High quality</source>
        <translation>Wysoka jakość</translation>
    </message>
    <message>
        <source>Normal quality</source>
        <translation>Normalna jakość</translation>
    </message>
    <message>
        <source>Stream</source>
        <translation>Stream</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Źródło</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Gotowe</translation>
    </message>
    <message>
        <source>Ready %1s behind live</source>
        <extracomment>%1 is a number of seconds.</extracomment>
        <translation>Gotowe %1s za live</translation>
    </message>
    <message>
        <source>Connecting to %1</source>
        <extracomment>%1 is the name of the stream source.</extracomment>
        <translation>Łączenie z %1</translation>
    </message>
    <message>
        <source>Playing</source>
        <translation>Odtwarzanie</translation>
    </message>
    <message>
        <source>Buffering %1</source>
        <extracomment>%1 is the name of the stream source.</extracomment>
        <translation>Buforowanie %1</translation>
    </message>
    <message>
        <source>Reconnecting via %1</source>
        <extracomment>%1 is the name of the stream source.</extracomment>
        <translation>Ponowne łączenie przez %1</translation>
    </message>
    <message>
        <source>SET</source>
        <extracomment>Caption on a small console button: a few capital letters.</extracomment>
        <translation>UST</translation>
    </message>
    <message>
        <source>Open settings</source>
        <translation>Otwórz ustawienia</translation>
    </message>
    <message>
        <source>Close settings</source>
        <translation>Zamknij ustawienia</translation>
    </message>
    <message>
        <source>MIN</source>
        <extracomment>Caption on a small console button: a few capital letters.</extracomment>
        <translation>MIN</translation>
    </message>
    <message>
        <source>Hide to tray</source>
        <translation>Ukryj do zasobnika</translation>
    </message>
    <message>
        <source>MAX</source>
        <extracomment>Caption on a small console button: a few capital letters.</extracomment>
        <translation>MAKS</translation>
    </message>
    <message>
        <source>Maximize</source>
        <translation>Maksymalizuj</translation>
    </message>
    <message>
        <source>OFF</source>
        <extracomment>Caption on a small console button: a few capital letters.</extracomment>
        <translation>WYŁ</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Wyjdź</translation>
    </message>
    <message>
        <source>Waiting for network</source>
        <extracomment>The machine has no network; playback resumes when it comes back.</extracomment>
        <translation>Oczekiwanie na sieć</translation>
    </message>
    <message>
        <source>Paused</source>
        <extracomment>Paused with the last minute kept: play resumes where it stopped.</extracomment>
        <translation>Wstrzymano</translation>
    </message>
    <message>
        <source>Paused %1s behind live</source>
        <extracomment>Paused with the last minute kept, that far behind live. %1 is a number of seconds.</extracomment>
        <translation>Wstrzymano %1s za live</translation>
    </message>
</context>
<context>
    <name>Tray</name>
    <message>
        <source>Play</source>
        <translation>Odtwórz</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pauza</translation>
    </message>
    <message>
        <source>Volume %1%</source>
        <extracomment>%1 is the volume in percent.</extracomment>
        <translation>Głośność %1%</translation>
    </message>
    <message>
        <source>Volume up</source>
        <translation>Głośniej</translation>
    </message>
    <message>
        <source>Volume down</source>
        <translation>Ciszej</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Wycisz</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>Włącz dźwięk</translation>
    </message>
    <message>
        <source>Show KOV Station</source>
        <translation>Pokaż KOV Station</translation>
    </message>
    <message>
        <source>Hide to tray</source>
        <translation>Ukryj do zasobnika</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Wyjdź</translation>
    </message>
    <message>
        <source>Sleep timer</source>
        <translation>Wyłącznik czasowy</translation>
    </message>
    <message>
        <source>Sleep timer: %1 min left</source>
        <extracomment>The tray&apos;s sleep-timer menu while it runs. %1 is a number of minutes.</extracomment>
        <translation>Wyłącznik czasowy: zostało %1 min</translation>
    </message>
</context>
</TS>
