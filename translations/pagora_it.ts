<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>CommandLine</name>
    <message>
        <source>--set needs Field=Value after it</source>
        <translation>--set vuole Campo=Valore dopo di sé</translation>
    </message>
    <message>
        <source>--set %1: no such field of the save settings, or a value it cannot take</source>
        <translation>--set %1: non è un campo delle impostazioni di salvataggio, o il valore non è ammesso</translation>
    </message>
    <message>
        <source>--scan-to needs the name of the file to save the scan in</source>
        <translation>--scan-to richiede il nome del file in cui salvare la scansione</translation>
    </message>
    <message>
        <source>--scan-to may be given only once</source>
        <translation>--scan-to si può indicare una volta sola</translation>
    </message>
    <message>
        <source>unknown argument: %1</source>
        <translation>argomento sconosciuto: %1</translation>
    </message>
    <message>
        <source>--ocr needs --scan-to with a .pdf file</source>
        <translation>--ocr richiede --scan-to con un file .pdf</translation>
    </message>
    <message>
        <source>--ocr: no text-recognition data for the language %1 is installed (install the package tesseract-ocr-%1)</source>
        <translation>--ocr: non sono installati dati di riconoscimento del testo per la lingua %1 (installa il pacchetto tesseract-ocr-%1)</translation>
    </message>
    <message>
        <source>Usage: pagora [--scan-to FILE [--set FIELD=VALUE]... [--ocr [LANG]]]

Without arguments, opens Pagora&apos;s window: scan to a file, to the clipboard
or to paper with one click.

  --scan-to FILE  scan and save in FILE, in the format its extension names
                  (.gif, .bmp, .jpg, .pcx, .tif, .pdf), with the settings
                  last confirmed in the save settings dialog. The scanner&apos;s
                  dialog is shown as for the scan-to-file button. Every page
                  of a feeder is kept: a PDF or TIFF holds them all, the
                  other formats write FILE, then NAME-2.EXT, NAME-3.EXT, ...
                  Exit status: 0 saved, 3 no page was scanned (cancelled, or
                  closed without a scan), 1 failure, the scanner&apos;s own errors
                  too (the reason on standard error).
  --set FIELD=VALUE  a save setting for this run, by its name in the
                  settings record (--set TiffCompression=4 writes TIFF in
                  Group 4 fax coding, --set JpegQuality=90, ...).
  --ocr [LANG]    make the PDF searchable: its text is recognised in LANG
                  (eng, ita, ... or ita+eng; without LANG, the desktop&apos;s
                  language when its data is installed, else English), from
                  the tesseract-ocr-LANG packages.
  -h, --help      show this text.
</source>
        <translation>Uso: pagora [--scan-to FILE [--set CAMPO=VALORE]... [--ocr [LINGUA]]]

Senza argomenti apre la finestra di Pagora: scansione su file, negli appunti
o su carta con un clic.

  --scan-to FILE  acquisisce e salva in FILE, nel formato indicato
                  dall&apos;estensione (.gif, .bmp, .jpg, .pcx, .tif, .pdf), con
                  le impostazioni confermate per ultime nella finestra delle
                  impostazioni di salvataggio. La finestra dello scanner appare
                  come per il pulsante di scansione su file. Ogni pagina di un
                  alimentatore è conservata: un PDF o un TIFF le contiene tutte,
                  gli altri formati scrivono FILE, poi NOME-2.EST, NOME-3.EST, ...
                  Stato di uscita: 0 salvata, 3 nessuna pagina acquisita
                  (annullata, o finestra chiusa senza scansione), 1 errore,
                  anche quelli dello scanner (il motivo sullo standard error).
  --set CAMPO=VALORE  un&apos;impostazione di salvataggio per questa esecuzione,
                  col suo nome nel record delle impostazioni (--set
                  TiffCompression=4 scrive il TIFF in codifica fax Gruppo 4,
                  --set JpegQuality=90, ...).
  --ocr [LINGUA]  rende il PDF ricercabile: il testo è riconosciuto in LINGUA
                  (eng, ita, ... o ita+eng; senza LINGUA, la lingua del desktop
                  se i suoi dati sono installati, altrimenti l&apos;inglese), dai
                  pacchetti tesseract-ocr-LINGUA.
  -h, --help      mostra questo testo.
</translation>
    </message>
</context>
<context>
    <name>Printing</name>
    <message>
        <source>Not enough memory to print the image</source>
        <translation>Memoria insufficiente per stampare l&apos;immagine</translation>
    </message>
    <message>
        <source>The printer could not start the print job</source>
        <translation>La stampante non è riuscita ad avviare la stampa</translation>
    </message>
    <message>
        <source>The printer could not start a new page</source>
        <translation>La stampante non è riuscita ad avviare una nuova pagina</translation>
    </message>
    <message>
        <source>The print job could not be finished</source>
        <translation>Non è stato possibile completare la stampa</translation>
    </message>
</context>
<context>
    <name>Scanner</name>
    <message>
        <source>Scanner</source>
        <translation>Scanner</translation>
    </message>
    <message>
        <source>The scanner &quot;%1&quot; could not be opened: %2</source>
        <translation>Impossibile aprire lo scanner &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>The scanner does not answer. It is no longer used; start Pagora again to scan with it.</source>
        <translation>Lo scanner non risponde. Non viene più usato; avviare di nuovo Pagora per acquisire con esso.</translation>
    </message>
</context>
<context>
    <name>TAboutBox</name>
    <message>
        <source>About</source>
        <translation>Informazioni</translation>
    </message>
    <message>
        <source>Version 1.2 Freeware</source>
        <translation>Versione 1.2 Freeware</translation>
    </message>
    <message>
        <source>Click the name for more</source>
        <translation>Clic sul nome per altro</translation>
    </message>
    <message>
        <source>HOMEPAGE</source>
        <translation>SITO WEB</translation>
    </message>
    <message>
        <source>EMAIL:</source>
        <translation>EMAIL:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Pagora is made by the Pagora project.
Scan to a file, to the clipboard or to paper in one click.
Write to the project: %1</source>
        <translation>Pagora è realizzato dal progetto Pagora.
Scansione su file, negli appunti o su carta con un clic.
Scrivi al progetto: %1</translation>
    </message>
    <message>
        <source>Pagora is freeware: you may use it free of charge and pass it on to others, whole and unchanged, without asking for anything in return.</source>
        <translation>Pagora è freeware: puoi usarlo gratuitamente e darlo ad altri, completo e senza modifiche, senza chiedere nulla in cambio.</translation>
    </message>
</context>
<context>
    <name>TPdfOptions</name>
    <message>
        <source>PDF options</source>
        <translation>Opzioni PDF</translation>
    </message>
    <message>
        <source>Make text searchable</source>
        <translation>Rendi il testo ricercabile</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Lingua:</translation>
    </message>
    <message>
        <source>Install a tesseract-ocr language package to make text searchable.</source>
        <translation>Installa un pacchetto di lingua tesseract-ocr per rendere il testo ricercabile.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
</context>
<context>
    <name>TRecognizedPages</name>
    <message>
        <source>Making the text searchable: page %1 of %2</source>
        <translation>Riconoscimento del testo: pagina %1 di %2</translation>
    </message>
</context>
<context>
    <name>TSourceChooser</name>
    <message>
        <source>Select Source</source>
        <translation>Scegli lo scanner</translation>
    </message>
    <message>
        <source>Sources:</source>
        <translation>Scanner disponibili:</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Vendor</source>
        <translation>Produttore</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modello</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Tipo</translation>
    </message>
    <message>
        <source>Searching for scanners…</source>
        <translation>Ricerca degli scanner…</translation>
    </message>
    <message>
        <source>Test scanner (no hardware)</source>
        <translation>Scanner di prova (senza hardware)</translation>
    </message>
    <message>
        <source>virtual device</source>
        <translation>dispositivo virtuale</translation>
    </message>
</context>
<context>
    <name>TSourceDialog</name>
    <message>
        <source>Color</source>
        <translation>Colori</translation>
    </message>
    <message>
        <source>Gray</source>
        <translation>Scala di grigi</translation>
    </message>
    <message>
        <source>Lineart</source>
        <translation>Bianco e nero</translation>
    </message>
    <message>
        <source>A4</source>
        <translation>A4</translation>
    </message>
    <message>
        <source>Letter</source>
        <translation>Lettera</translation>
    </message>
    <message>
        <source>Whole area</source>
        <translation>Area intera</translation>
    </message>
    <message>
        <source>&amp;Mode:</source>
        <translation>&amp;Modalità:</translation>
    </message>
    <message>
        <source>&amp;Resolution:</source>
        <translation>&amp;Risoluzione:</translation>
    </message>
    <message>
        <source>&amp;Paper size:</source>
        <translation>&amp;Formato carta:</translation>
    </message>
    <message>
        <source>&amp;Document source:</source>
        <translation>&amp;Origine documento:</translation>
    </message>
    <message>
        <source>&amp;Scan</source>
        <translation>A&amp;cquisisci</translation>
    </message>
    <message>
        <source>C&amp;ancel</source>
        <translation>&amp;Annulla</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>C&amp;hiudi</translation>
    </message>
    <message>
        <source>%1 dpi</source>
        <translation>%1 dpi</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>Scansione in corso...</translation>
    </message>
    <message>
        <source>Transferring the page...</source>
        <translation>Trasferimento della pagina...</translation>
    </message>
    <message>
        <source>Scan cancelled.</source>
        <translation>Scansione annullata.</translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>Fatto.</translation>
    </message>
</context>
<context>
    <name>Thaupt</name>
    <message>
        <source>Pagora cannot write .%1 files. Name the file .gif, .bmp, .jpg, .pcx, .tif or .pdf, or leave the extension off to save in the chosen type.</source>
        <translation>Pagora non sa scrivere file .%1. Dai al file l&apos;estensione .gif, .bmp, .jpg, .pcx, .tif o .pdf, oppure omettila per salvare nel tipo scelto.</translation>
    </message>
    <message>
        <source>scanning made simple, by the Pagora project</source>
        <translation>la scansione resa semplice, dal progetto Pagora</translation>
    </message>
    <message>
        <source>Scan to file</source>
        <translation>Scansione su file</translation>
    </message>
    <message>
        <source>Choose the scanner</source>
        <translation>Scegli lo scanner</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Esci</translation>
    </message>
    <message>
        <source>Scan to the clipboard</source>
        <translation>Scansione negli appunti</translation>
    </message>
    <message>
        <source>Scan and print</source>
        <translation>Scansione e stampa</translation>
    </message>
    <message>
        <source>Scan into the preview</source>
        <translation>Scansione nell&apos;anteprima</translation>
    </message>
    <message>
        <source>Scan to a file</source>
        <translation>Scansione su file</translation>
    </message>
    <message>
        <source>About this program</source>
        <translation>Informazioni sul programma</translation>
    </message>
    <message>
        <source>&amp;Copy to Clipboard</source>
        <translation>&amp;Copia in appunti</translation>
    </message>
    <message>
        <source>Copy the image to clipboard</source>
        <translation>Copia l&apos;immagine negli appunti</translation>
    </message>
    <message>
        <source>&amp;Save to file</source>
        <translation>&amp;Salva su file</translation>
    </message>
    <message>
        <source>&amp;Print the image</source>
        <translation>Stam&amp;pa immagine</translation>
    </message>
    <message>
        <source>Print the scan image.</source>
        <translation>Stampa l&apos;immagine acquisita.</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>Stampa</translation>
    </message>
    <message>
        <source>How many copy you want</source>
        <translation>Quante copie vuoi</translation>
    </message>
    <message>
        <source>Preview disabled</source>
        <translation>Anteprima disattivata</translation>
    </message>
    <message>
        <source>Preview enabled</source>
        <translation>Anteprima attivata</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>Fit </source>
        <translation>Adatta </translation>
    </message>
    <message>
        <source>Fit to window</source>
        <translation>Adatta alla finestra</translation>
    </message>
    <message>
        <source>How to print</source>
        <translation>Orientamento</translation>
    </message>
    <message>
        <source>Portrait</source>
        <translation>Verticale</translation>
    </message>
    <message>
        <source>Landscape</source>
        <translation>Orizzontale</translation>
    </message>
    <message>
        <source>Saving %p%</source>
        <translation>Salvataggio %p%</translation>
    </message>
    <message>
        <source>&amp;Unselect</source>
        <translation>&amp;Deseleziona</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>&amp;Taglia</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Copia</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>&amp;Incolla</translation>
    </message>
    <message>
        <source>P&amp;aste Rect</source>
        <translation>Incolla nel &amp;rettangolo</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Annulla</translation>
    </message>
    <message>
        <source>There is not enough memory for this image.</source>
        <translation>Memoria insufficiente per questa immagine.</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Salva come</translation>
    </message>
    <message>
        <source>Saved %1, %2</source>
        <translation>Salvato %1, %2</translation>
    </message>
    <message>
        <source>Saved %1 pages in %2, %3</source>
        <translation>Salvate %1 pagine in %2, %3</translation>
    </message>
    <message>
        <source>Saved %1 pages, %2 to %3</source>
        <translation>Salvate %1 pagine, da %2 a %3</translation>
    </message>
    <message>
        <source>Page %1 of %2</source>
        <translation>Pagina %1 di %2</translation>
    </message>
    <message>
        <source>Page Up and Page Down show the other pages</source>
        <translation>Pagina su e Pagina giù mostrano le altre pagine</translation>
    </message>
    <message>
        <source>Copied %1 x %2 to the clipboard</source>
        <translation>Copiato %1 x %2 negli appunti</translation>
    </message>
    <message>
        <source>Cannot tell the format of %1: name it .gif, .bmp, .jpg, .pcx, .tif or .pdf</source>
        <translation>Impossibile capire il formato di %1: usa l&apos;estensione .gif, .bmp, .jpg, .pcx, .tif o .pdf</translation>
    </message>
    <message>
        <source>Cut %1 x %2 to the clipboard</source>
        <translation>Tagliato %1 x %2 negli appunti</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informazione</translation>
    </message>
    <message>
        <source>The print job did not finish printing</source>
        <translation>La stampa non è stata completata</translation>
    </message>
    <message>
        <source>The clipboard&apos;s owner did not answer</source>
        <translation>Il programma che detiene gli appunti non ha risposto</translation>
    </message>
    <message>
        <source>Cancelled: %1 was not saved</source>
        <translation>Annullato: %1 non è stato salvato</translation>
    </message>
    <message>
        <source>the save was cancelled; nothing was written</source>
        <translation>il salvataggio è stato annullato; non è stato scritto nulla</translation>
    </message>
</context>
<context>
    <name>pagora</name>
    <message>
        <source>pagora: cannot open a window: no usable display (%1)
</source>
        <translation>pagora: impossibile aprire una finestra: nessuno schermo utilizzabile (%1)
</translation>
    </message>
    <message>
        <source>pagora: %1 (pagora --help tells more)
</source>
        <translation>pagora: %1 (pagora --help spiega di più)
</translation>
    </message>
    <message>
        <source>pagora: no display to open a window on: start Pagora from a desktop session (DISPLAY is not set)
</source>
        <translation>pagora: nessuno schermo su cui aprire una finestra: avvia Pagora da una sessione desktop (DISPLAY non è impostata)
</translation>
    </message>
    <message>
        <source>pagora: no page was scanned; nothing was saved
</source>
        <translation>pagora: nessuna pagina acquisita; non è stato salvato nulla
</translation>
    </message>
    <message>
        <source>pagora: there is not enough memory for this image
</source>
        <translation>pagora: memoria insufficiente per questa immagine
</translation>
    </message>
</context>
</TS>
