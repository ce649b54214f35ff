// The book's chapters by level: "Trotaluna entre sueños", the third tab of the
// teachings screen. The chapters are our own writing, built from the same
// blocks as the teaching pages.

const TROTALUNA = [
  {
    key: 'tro-mirada',
    title: 'La mirada interior',
    sub: 'Los sueños como espejo, portal y puerta a la Luz Clara.',
    body: teachBadge('Trotaluna entre sueños · I') +
      '<p>Cada noche cruzamos un umbral sin darnos cuenta. Lo que aguarda al otro lado no es un decorado ajeno: es un espejo que nos devuelve lo que callamos de día, un portal hacia capas más hondas de la consciencia y, para quien aprende a mirar con calma, una puerta entornada hacia la Luz Clara.</p>' +
      '<p>Este libro avanza por tres niveles de sueño consciente. En el <em>kármico</em>, el sueño repite nuestras huellas: miedos, deseos, asuntos pendientes. En el <em>lúcido</em>, sabemos que soñamos y podemos obrar dentro del sueño. En el <em>luminoso</em>, ya no hay argumento que seguir, solo presencia.</p>' +
      '<h3>El instante de la Luz Clara</h3>' +
      '<p>Entre el momento en que se apaga la vigilia y aquel en que surgen las primeras imágenes hay un intervalo brevísimo, casi siempre inadvertido. Las enseñanzas tibetanas del sueño lo describen como un destello de consciencia sin contenido. No se alcanza a fuerza de voluntad; se reconoce cuando la atención, serena, deja de aferrarse a lo que aparece.</p>' +
      teachPullquote('Antes de la primera imagen hay una claridad que no pertenece a nadie. Soñar bien empieza por no pasar de largo.') +
      '<h3>Cuidado con las luces que ciegan</h3>' +
      '<p>No todo resplandor onírico es esa claridad. Hay luces que deslumbran, que reclaman admiración o prometen poderes. La Luz Clara no exige ni halaga: simplemente está. Si una visión te engrandece o te sobrecoge, mírala como a cualquier otra imagen y sigue adelante.</p>' +
      '<h3>Purificación, guardianes y discernimiento</h3>' +
      '<ul>' +
      '<li><strong>Purificación.</strong> Los sueños kármicos van vaciando lo que cargamos. Atravesarlos con atención, sin huir, ya es una forma de limpieza.</li>' +
      '<li><strong>Guardianes.</strong> Ciertas figuras se plantan en los umbrales para probarnos. No son enemigos: custodian un paso que solo se cruza con el corazón en calma.</li>' +
      '<li><strong>Entidades y discernimiento.</strong> Ante cualquier presencia, pregunta con firmeza quién es y qué busca. Lo que llega de buena fe responde con sencillez; lo demás se desvanece.</li>' +
      '</ul>' +
      teachTip('😨', 'El miedo como guía', 'Lo que te asusta en sueños señala el punto donde tu energía sigue retenida. Anótalo al despertar: ahí hay trabajo.') +
      teachTip('💭', 'Los deseos no mienten', 'Lo que persigues dormido confiesa lo que anhelas despierto. Míralo de frente, sin reproches.') +
      '<h3>No eres el soñante</h3>' +
      '<p>Creemos que hay alguien que sueña y un sueño que le sucede. Con la práctica, esa frontera se afloja: el paisaje, los personajes y quien los contempla están hechos de la misma materia. Reconocerlo no te borra; te aligera.</p>'
  },
  {
    key: 'tro-transicion-final',
    title: 'La transición final',
    sub: 'Los sueños como entrenamiento para morir conscientes.',
    body: teachBadge('Trotaluna entre sueños · II') +
      teachPullquote('Recuerde el alma dormida,<br>avive el seso y despierte<br>contemplando<br>cómo se pasa la vida,<br>cómo se viene la muerte<br>tan callando', 'var(--violet)') +
      '<p class="epigraph-by">— Jorge Manrique, «Coplas por la muerte de su padre»</p>' +
      '<p>Dormirse es soltar el mundo: el cuerpo se afloja, los sentidos se retiran, el pensamiento se deshace en imágenes. Las tradiciones que inspiran este libro ven en ese tránsito cotidiano un ensayo del último. Quien aprende a entrar despierto en el sueño se prepara, sin dramatismo, para atravesar la muerte con la misma lucidez.</p>' +
      '<h3>El sueño como ensayo de la muerte</h3>' +
      '<p>Según estas enseñanzas, al morir la consciencia recorre estados semejantes a los del sueño: primero se disuelve lo conocido, después se abre una claridad inmensa y, por último, surgen visiones que arrastran según nuestros hábitos. Si de noche aprendemos a reconocer las imágenes como mente, quizá entonces también sepamos hacerlo. No es una certeza, sino un entrenamiento que da sentido a cada noche.</p>' +
      teachPullquote('Quien deja de temer a sus sueños va perdiendo, poco a poco, el miedo a su final.') +
      '<h3>Lo que detiene la caída</h3>' +
      '<p>Cuando la claridad se retira y llegan las visiones, la consciencia tiende a precipitarse tras ellas, empujada por los apegos de siempre. Lo que frena esa caída no es la fuerza, sino el reconocimiento: «esto también es mente». Esa frase, repetida noche tras noche dentro del sueño, se convierte en un asidero.</p>' +
      '<p>La preparación no es solo nocturna. Cada jornada ofrece ocasiones para soltar un poco: un rencor que dejamos marchar, un objeto que ya no necesitamos, una opinión que no hace falta defender. La lucidez en sueños y el desapego en la vigilia son dos caras del mismo camino, y cada una sostiene a la otra.</p>'
  },
  {
    key: 'tro-liberacion',
    title: 'Liberación',
    sub: 'Soltar el apego, vivir sin remordimientos, abrir el corazón.',
    body: teachBadge('Trotaluna entre sueños · III') +
      teachPullquote('Anoche cuando dormía<br>soñé, ¡bendita ilusión!,<br>que una fontana fluía<br>dentro de mi corazón.', 'var(--aqua)') +
      '<p class="epigraph-by">— Antonio Machado, «Soledades. Galerías. Otros poemas»</p>' +
      '<p>Nadie llega a la Luz Clara cargado de cuentas pendientes. Los apegos, los remordimientos y las heridas que no hemos mirado pesan también de noche: tiñen los sueños, los vuelven repetitivos y nos retienen en el nivel kármico. Liberarse no significa dejar de querer, sino querer sin aferrarse.</p>' +
      '<p>Vivir sin remordimientos es una tarea diaria y modesta: pedir perdón a tiempo, decir lo que sentimos, no aplazar lo que importa. Abrir el corazón es su complemento: mirar a los demás —y a uno mismo— con la benevolencia con que miraríamos a un niño dormido.</p>' +
      '<h3>Una práctica antes de dormir</h3>' +
      '<p>Ya acostado, apoya una mano sobre el pecho y respira despacio. Trae a la mente a alguien a quien quieres y deja que ese afecto te entibie. Después piensa en alguien que apenas conoces y ofrécele el mismo calor; luego, en alguien con quien tengas un asunto pendiente. Termina contigo. Si hoy quedó algo por reparar, decide cuándo lo harás y suéltalo por esta noche.</p>' +
      teachTip('✨', 'La primera liberación', 'Empieza por lo pequeño: perdonarte una torpeza ya afloja algo. Las grandes renuncias llegan solas cuando las pequeñas se han vuelto costumbre.') +
      '<h3>Los sueños y la ilusión del Yo</h3>' +
      '<p>En sueños defendemos a un personaje con la misma pasión que de día: huimos, discutimos, queremos tener razón. Al despertar descubrimos que aquel personaje era tan inventado como el escenario. Esa comprobación, repetida, enseña algo sobre la vigilia: también el Yo que defendemos es una construcción, útil pero no definitiva. Verlo no nos vacía; nos deja libres para amar sin miedo a perder.</p>'
  },
  {
    key: 'tro-transicion-sueno',
    title: 'La transición del sueño',
    sub: 'Postura, lugar, horario y diario: la base práctica para soñar mejor.',
    body: teachBadge('Trotaluna entre sueños · IV') +
      teachPullquote('En una noche oscura,<br>con ansias, en amores inflamada,<br>¡oh dichosa ventura!,<br>salí sin ser notada,<br>estando ya mi casa sosegada.', 'var(--violet)') +
      '<p class="epigraph-by">— San Juan de la Cruz, «Noche oscura»</p>' +
      '<p>La lucidez no nace solo de la voluntad. Nace también de un cuerpo descansado, una habitación amable, unos horarios regulares y un cuaderno junto a la almohada. Este capítulo reúne esa base práctica, sin la cual los ejercicios que siguen se quedan en buenos propósitos.</p>' +
      '<h3>El descanso, primero</h3>' +
      '<p>Si duermes poco, el cuerpo aprovecha cada minuto para reponerse y apenas deja sitio a la atención. Antes de buscar sueños lúcidos, procura dormir lo suficiente, acostarte y levantarte a horas parecidas y cenar ligero. Un descanso estable es el suelo firme sobre el que se apoya todo lo demás.</p>' +
      '<h3>La postura al dormir</h3>' +
      '<p>Cada postura favorece un tipo de noche. Prueba y observa cuál te conviene:</p>' +
      '<ul>' +
      '<li><strong>De lado derecho</strong>, con la mano bajo la mejilla: es la que la tradición tibetana asocia a la práctica del sueño, recogida y serena.</li>' +
      '<li><strong>De lado izquierdo</strong>: a muchas personas les resulta más cómoda tras la cena y les trae un dormir tranquilo.</li>' +
      '<li><strong>Boca arriba</strong>: invita a una relajación profunda y a las experiencias de desdoblamiento, aunque a algunos les acerca también la parálisis del sueño.</li>' +
      '</ul>' +
      '<h3>El lugar ideal</h3>' +
      '<p>Una habitación oscura, fresca y silenciosa, sin pantallas encendidas. Que la cama sirva para dormir y no para trabajar. Hay quien deja cerca una luz tenue o un objeto que le recuerde su intención; lo importante es que el espacio invite al recogimiento.</p>' +
      '<h3>El diario de sueños</h3>' +
      '<p>Deja el cuaderno —o Velune— al alcance de la mano y escribe nada más abrir los ojos, antes de moverte. Anota la fecha, las imágenes, las emociones y cualquier palabra suelta: los fragmentos también cuentan. Con las semanas asomarán patrones, y reconocerlos es el camino más fiable hacia la lucidez.</p>' +
      teachTip('🌙', 'Recapitular antes de dormir', 'Recorre el día al revés, desde la última escena hasta el despertar, como quien rebobina una película sin juzgarla. Entrarás en el sueño con la mente ordenada y más despierta.')
  },
  {
    key: 'tro-trabajando',
    title: 'Trabajando en los sueños',
    sub: 'Ejercicios de control, intención, valores, tiempo y transformación.',
    body: teachBadge('Trotaluna entre sueños · V') +
      teachPullquote('Saber que sueñas no es la meta. Es el primer día de escuela.', 'var(--ember-soft)') +
      '<p class="epigraph-by">— Palabras de este libro</p>' +
      '<p>Reconocer que sueñas abre una puerta; lo que hagas después decide si la cruzas. Estos ejercicios estabilizan la lucidez y la ponen al servicio del crecimiento. Elige uno cada noche y hazlo tuyo antes de dormir; uno vivido a fondo enseña más que diez apenas rozados.</p>' +
      '<h3>Una vez sabes que sueñas</h3>' +
      '<ul>' +
      '<li>Recuerda todos los detalles del sueño.</li>' +
      '<li>Mírate las manos despacio y vuelve a ellas si la escena se desdibuja.</li>' +
      '<li>Respira hondo y siente el suelo bajo tus pies soñados.</li>' +
      '<li>Di en voz alta «estoy soñando», sin perder la calma.</li>' +
      '<li>Pregúntate qué has venido a aprender esta noche.</li>' +
      '</ul>' +
      '<h3>La intención</h3>' +
      '<p>Antes de dormir, formula un propósito breve y concreto: «Cuando sueñe, volaré sobre el mar». Repítelo al adormecerte, como quien deja una nota sobre la mesa. Que no sea una orden seca, sino un deseo que se sienta en el cuerpo: imagina ya el viento salado en la cara. Dentro del sueño, esa frase regresa y orienta.</p>' +
      '<h3>Ecuanimidad</h3>' +
      '<p>La emoción intensa despierta. Si el sueño se vuelve eufórico o amenazante, baja el ritmo: observa sin reaccionar y deja pasar las imágenes como nubes. La lucidez dura lo que dura la calma. Si la escena empieza a deshacerse, gira sobre ti mismo o frótate las manos: el gesto devuelve la atención al sueño.</p>' +
      '<h3>Emociones, valores y tiempo</h3>' +
      '<p>El sueño es un taller seguro. Ensaya la valentía ante lo que temes, la paciencia ante quien te irrita, la generosidad donde sueles retener. Lo que ensayas ahí, a menudo te atreves después a vivirlo despierto. Juega también con el tiempo: pide ver una escena de tu infancia o asómate a una mañana futura, sabiendo que lo que veas habla de ti y no del calendario.</p>' +
      '<h3>Transformación, tamaño e identidad</h3>' +
      '<ul>' +
      '<li><strong>Transfórmate</strong> en un animal, un árbol o el viento, y siente el mundo desde esa forma.</li>' +
      '<li><strong>Cambia de tamaño</strong>: hazte diminuto como una hormiga o inmenso como una montaña.</li>' +
      '<li><strong>Disuelve el Yo</strong>: deja de ser alguien y quédate solo como consciencia que mira.</li>' +
      '<li><strong>Viaja</strong> a un lugar que anheles conocer: cierra los ojos del sueño y ábrelos allí.</li>' +
      '</ul>' +
      teachTip('🧙', 'Encuentros con maestros', 'A veces aparece una figura sabia. Pregúntale con respeto qué necesitas saber y guarda su respuesta, pero no le entregues tu criterio: el discernimiento sigue siendo tuyo.')
  },
  {
    key: 'tro-desdoblamiento',
    title: 'Desdoblamiento',
    sub: 'El cuerpo astral, el alto y el bajo astral, y cómo regresar al cuerpo.',
    body: teachBadge('Trotaluna entre sueños · VI') +
      teachPullquote('¿Será verdad que cuando toca el sueño<br>con sus dedos de rosa nuestros ojos,<br>de la cárcel que habita huye el espíritu<br>en vuelo presuroso?', 'var(--aqua)') +
      '<p class="epigraph-by">— Gustavo Adolfo Bécquer, «Rimas»</p>' +
      '<p>Hay noches en que la experiencia no parece un sueño. La consciencia se siente fuera del cuerpo, a veces lo contempla tendido en la cama, y el entorno tiene una nitidez extraña. Muchas tradiciones llaman a esto desdoblamiento: el cuerpo astral, más sutil que el físico, se separa durante un rato y explora otro plano.</p>' +
      '<h3>Cómo se reconoce el plano astral</h3>' +
      '<p>Suelen anunciarlo vibraciones o zumbidos al borde del sueño, una sensación de flotar o de girar, o la impresión de estar despierto sin poder moverse. Una vez fuera, la luz parece venir de todas partes y los objetos se dejan atravesar. A diferencia del sueño común, la escena se mantiene estable y la mente está muy clara.</p>' +
      '<p>Ese despertar sin poder moverse tiene un nombre sencillo, <strong>parálisis del sueño</strong>, y le sucede a mucha gente. No hace daño: la mente despierta un momento antes que el cuerpo, que conserva aún la quietud propia del sueño. A veces la acompañan una presión en el pecho o la sensación de que hay alguien en la habitación, y eso asusta; pero pasa sola, en unos segundos o, como mucho, en unos minutos. Si te ocurre a menudo o te da miedo, coméntalo con tu médico.</p>' +
      '<h3>Portales y precauciones</h3>' +
      '<p>Espejos, puertas, túneles o remolinos de luz pueden servir de portales hacia otros lugares. Crúzalos solo si te sientes en paz. Antes de salir, formula una intención de protección y recuerda que, según la tradición, un cordón sutil te mantiene unido al cuerpo. Si algo te inquieta, piensa en él: el regreso suele ser inmediato.</p>' +
      '<h3>Alto astral y bajo astral</h3>' +
      '<ul>' +
      '<li><strong>Alto astral</strong>: paisajes luminosos, colores vivos, una paz y un amor sin motivo aparente. Es un buen lugar para quedarse y aprender.</li>' +
      '<li><strong>Bajo astral</strong>: ambientes grises y pesados, presencias que inquietan o agotan. No discutas ni te enfrentes: eleva tu intención, pide luz y retírate.</li>' +
      '</ul>' +
      teachTip('🌀', 'Si no logras despertar', 'No luches ni forcejees. Respira despacio y pon toda la atención en un movimiento pequeño de tu cuerpo físico: mover un dedo de la mano o del pie. Cuando ese gesto responde, el resto del cuerpo despierta con él.')
  },
  {
    key: 'tro-despertar',
    title: 'Despertar',
    sub: 'El arte de abrir los ojos con la misma conciencia con la que se soñó.',
    body: teachBadge('Trotaluna entre sueños · VII') +
      '<p>Solemos despertar de golpe: suena la alarma, el sueño se quiebra y la mente salta a la lista de tareas. Despertar con arte es lo contrario: pasar a la vigilia con la misma atención con que se entró en el sueño, sin cortar el hilo.</p>' +
      '<p>Si despiertas desde un sueño lúcido, no abras los ojos enseguida. Permanece quieto, con la consciencia intacta, y siente cómo el cuerpo físico reaparece poco a poco: el peso de las sábanas, el vaivén de la respiración. Así la lucidez no se queda del otro lado; te acompaña durante el día.</p>' +
      teachTip('🌬️', 'Nada más despertar', 'Antes de moverte, haz tres respiraciones lentas y pregúntate: «¿Dónde estaba?». Luego anota lo que recuerdes, aunque sea una sola imagen.') +
      '<h3>El horario importa</h3>' +
      '<p>Los sueños más largos y vívidos suelen llegar en la segunda mitad de la noche, cerca del amanecer. Por eso muchos practicantes se despiertan una o dos horas antes de lo habitual, pasan un rato en vela tranquila y vuelven a dormirse con la intención de reconocer el sueño. Acostarse a horas regulares hace esos ciclos más previsibles.</p>' +
      '<p>El despertar también prepara la noche siguiente: quien se pregunta varias veces al día si está soñando acaba haciéndose la misma pregunta dormido.</p>' +
      teachPullquote('Abrir los ojos no debería ser huir del sueño, sino llevárselo puesto.')
  },
  {
    key: 'tro-interpretacion',
    title: 'La interpretación de los sueños',
    sub: 'Tres niveles de lectura: el Yo, el contexto y el símbolo.',
    body: teachBadge('Trotaluna entre sueños · VIII') +
      teachPullquote('¿Qué es la vida? Un frenesí.<br>¿Qué es la vida? Una ilusión,<br>una sombra, una ficción,<br>y el mayor bien es pequeño;<br>que toda la vida es sueño,<br>y los sueños, sueños son.', 'var(--violet)') +
      '<p class="epigraph-by">— Calderón de la Barca, «La vida es sueño»</p>' +
      '<p>Un sueño admite muchas lecturas, y ninguna lo agota. Proponemos tres niveles, del más cercano al más amplio. Conviene recorrerlos en orden: saltar al símbolo sin haber pasado por uno mismo conduce a interpretaciones que suenan bien y no dicen nada.</p>' +
      '<h3>Primer nivel: el Yo</h3>' +
      '<p>Pregúntate qué sentías y cómo actuabas. Cada personaje puede ser una parte de ti: el perseguidor, quizá una exigencia propia; el niño perdido, una necesidad desatendida. Este nivel no pregunta qué significa el sueño, sino qué te muestra de tu manera de estar.</p>' +
      '<h3>Segundo nivel: el contexto vital</h3>' +
      '<p>Relaciona el sueño con lo que vives ahora: un cambio de trabajo, una relación que se tensa, una decisión aplazada. Muchas imágenes son ecos de la víspera; otras adelantan lo que aún no te atreves a pensar despierto. Fíjate en la fecha: un sueño leído junto a lo que ocurría esa semana dice mucho más que aislado.</p>' +
      '<h3>Tercer nivel: el símbolo</h3>' +
      '<p>Solo entonces mira los símbolos. El agua, la casa o el camino tienen resonancias compartidas, pero su sentido último depende de tu historia. Un glosario puede sugerir; tu asociación personal decide. Antes de buscar qué evoca una imagen a los demás, pregúntate qué te evoca a ti, y anota lo que surja por extraño que parezca.</p>' +
      '<h3>Vidas pasadas y sueños recurrentes</h3>' +
      '<p>Algunos sueños se repiten durante años con el mismo escenario o la misma angustia. A menudo señalan un asunto sin resolver en esta vida; para quienes creen en ellas, también pueden evocar huellas de vidas pasadas. En ambos casos, la repetición pide atención y no miedo: cuando el asunto se mira de frente, el sueño tiende a cambiar o a desvanecerse.</p>' +
      teachTip('🔁', 'Interpretar dentro del propio sueño', 'Si estás lúcido, pregunta directamente a una figura o a un objeto: «¿Qué representas?». La respuesta, aunque extraña, suele ser más certera que cualquier análisis posterior.')
  }
].map((c) => ({ ...c, book: true }));

function trotalunaItem(key) {
  return TROTALUNA.find((c) => c.key === key);
}

const ENS_LEVEL_ORDER = ['karmico', 'lucido', 'luminoso'];

const ENS_CONTENT = {
  karmico: {
    title: 'Nivel I · Kármico',
    short: 'I · Kármico',
    intro: 'Los sueños kármicos son el espejo de tu mente tal cual está. No hay control, solo proyección. Aquí aprendemos a recordar, interpretar y purificar lo que emerge.',
    items: [
      { key: 'tro-mirada', type: 'lectura', title: 'La mirada interior', sub: 'Los sueños como espejo, portal y puerta a la Luz Clara.' },
      { key: 'tro-transicion-final', type: 'lectura', title: 'La transición final', sub: 'Los sueños como entrenamiento para morir conscientes.' },
      { key: 'tro-liberacion', type: 'lectura', title: 'Liberación', sub: 'Soltar el apego, vivir sin remordimientos, abrir el corazón.' },
      { key: 'tro-transicion-sueno', type: 'lectura', title: 'La transición del sueño', sub: 'Postura, lugar, horario y diario: la base práctica.' },
      { key: 'recordar', type: 'ejercicio', title: 'Ejercicio: Recordar los sueños', sub: 'No te muevas al despertar. Escribe antes de encender la luz.' },
      { key: 'interpretar', type: 'ejercicio', title: 'Ejercicio: Interpretar un sueño', sub: 'Los tres niveles de lectura: Yo, contexto y símbolo.' },
    ],
  },
  lucido: {
    title: 'Nivel II · Lúcido',
    short: 'II · Lúcido',
    intro: 'Tomar consciencia dentro del sueño es el primer paso hacia la libertad. Aquí entrenamos la mente para dirigirla, observarla y conocernos a través de ella.',
    items: [
      { key: 'tro-trabajando', type: 'ejercicio', title: 'Trabajando en los sueños', sub: 'Control, intención, valores, tiempo y transformación. Cada ejercicio es una noche.' },
      { key: 'tro-desdoblamiento', type: 'lectura', title: 'Desdoblamiento', sub: 'El cuerpo astral, el alto y bajo astral, y cómo regresar.' },
      { key: 'tro-despertar', type: 'lectura', title: 'Despertar', sub: 'El arte de abrir los ojos con la misma consciencia con la que se soñó.' },
      { key: 'intencion-noche', type: 'ejercicio', title: 'Intención de la noche', sub: 'Elige un ejercicio antes de dormir y practícalo en el sueño.' },
    ],
  },
  luminoso: {
    title: 'Nivel III · Luminoso',
    short: 'III · Luminoso',
    intro: 'Los sueños luminosos son experiencias de transformación, sanación y elevación. Nos hablan de sabiduría y nos conectan con algo más amplio que nosotros mismos.',
    items: [
      { key: 'tro-interpretacion', type: 'lectura', title: 'La interpretación de los sueños', sub: 'Tres niveles de lectura: el Yo, el contexto y el símbolo.' },
      { key: 'ondas', type: 'lectura', title: 'Las ondas cerebrales', sub: 'De gamma a delta: por dónde se mueve la consciencia.' },
      { key: 'meditacion', type: 'ejercicio', title: 'Meditación para dormir', sub: 'Suelta el cuerpo, aquieta la mente y cruza el umbral con consciencia.' },
      { key: 'art-lugar', type: 'ejercicio', title: 'Preparar el lugar', sub: 'El entorno importa. Oscuridad, silencio e intención clara.' },
    ],
  },
};

let currentEnsLevel = 'karmico';

function renderEnsTrotaluna() {
  document.getElementById('ensenanzas-body').innerHTML =
    '<h2 class="ens-title">Trotaluna entre sueños</h2>' +
    '<p class="screen-note">Una compilación adaptada del libro, ordenada en los tres niveles del soñar consciente.</p>' +
    '<div id="ens-sublevels"></div><div id="ens-sublevel-body"></div>';
  renderTrotalunaLevels();
}

// The book's tab, opened at one of its three levels.
function openTrotalunaLevel(level) {
  setEnsTab('trotaluna');
  setEnsLevel(level);
}

function setEnsLevel(level) {
  currentEnsLevel = level;
  if (ensenanzasTab !== 'trotaluna') return;
  renderTrotalunaLevels();
}

function renderTrotalunaLevels() {
  renderEnsSublevelTabs();
  renderEnsSublevelBody();
}

function renderEnsSublevelTabs() {
  const box = document.getElementById('ens-sublevels');
  if (!box) return;
  box.innerHTML = '<div class="ens-sublevel-tabs">' + ENS_LEVEL_ORDER.map((k) =>
    '<button type="button" class="ens-sublevel ' + k + '" aria-pressed="' + (k === currentEnsLevel) + '" data-action="setEnsLevel" ' + argsAttr(k) + '>' +
    esc(ENS_CONTENT[k].short) + '</button>').join('') + '</div>';
}

function renderEnsSublevelBody() {
  const box = document.getElementById('ens-sublevel-body');
  const level = ENS_CONTENT[currentEnsLevel];
  if (!box) return;
  if (!level) {
    box.innerHTML = '';
    return;
  }
  box.innerHTML = '<div class="ens-level-scope ' + currentEnsLevel + '">' +
    '<div class="ens-level-intro ' + currentEnsLevel + '"><h3>' + esc(level.title) + '</h3><p>' + esc(level.intro) + '</p></div>' +
    '<div class="ens-grid">' + level.items.map((item) =>
      '<button type="button" class="ens-card" data-action="_openLevelCard" ' + argsAttr(item.key) + '>' +
      '<span class="ens-card-head"><span class="ens-card-title">' + esc(item.title) + '</span>' +
      '<span class="ens-pill ' + (item.type === 'ejercicio' ? 'ejercicio' : 'lectura') + '">' + (item.type === 'ejercicio' ? 'Ejercicio' : 'Lectura') + '</span></span>' +
      '<span class="ens-card-sub">' + esc(item.sub) + '</span></button>').join('') +
    '</div></div>';
}

// A level card opens its chapter, its teaching page or, for the two cards
// that name neither, the content they describe: the chapter on
// interpretation and the night's intention of chapter V.
function _openLevelCard(key) {
  if (key === 'tro-trabajando' || key === 'intencion-noche') openTrotalunaTrabajando();
  else if (key === 'interpretar') openTrotalunaChapter('tro-interpretacion');
  else if (key.startsWith('tro-')) openTrotalunaChapter(key);
  else openContent(key);
}

function ensBreadcrumb(last) {
  return '<nav class="ens-breadcrumb" aria-label="Ruta">' +
    '<button type="button" class="ens-crumb" data-action="setEnsTab" ' + argsAttr('esenciales') + '>Enseñanzas</button>' +
    '<span class="ens-crumb-sep" aria-hidden="true">›</span>' +
    '<button type="button" class="ens-crumb" data-action="setEnsTab" ' + argsAttr('trotaluna') + '>Trotaluna entre sueños</button>' +
    '<span class="ens-crumb-sep" aria-hidden="true">›</span><span class="ens-crumb-here">' + esc(last) + '</span></nav>';
}

function _chapterView(level, chapter, fallbackTitle, before) {
  return '<div class="ens-level-scope ' + level + '">' + ensBreadcrumb(ENS_CONTENT[level].short) +
    '<article class="ens-chapter"><h2 class="ens-chapter-title">' + esc(chapter ? chapter.title : fallbackTitle) + '</h2>' +
    '<p class="ens-chapter-sub">' + esc(chapter ? chapter.sub : '') + '</p>' + before +
    '<div class="learn-body">' + (chapter ? chapter.body : '') + '</div>' + _chapterWayOn(chapter) + '</article></div>';
}

const _ROMAN = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII'];

// The end of a chapter leads to the next one of the book and back to the
// levels.
function _chapterWayOn(chapter) {
  const i = TROTALUNA.indexOf(chapter);
  const next = i >= 0 ? TROTALUNA[i + 1] : undefined;
  return readOnHTML(next && { action: 'openChapterInLevel', args: [next.key], label: 'Capítulo siguiente', title: _ROMAN[i + 1] + ' · ' + next.title },
    { action: 'setEnsTab', args: ['trotaluna'], label: 'Volver a Trotaluna entre sueños' });
}

// Opens a chapter as its level card does, under the level that holds it, at
// the top of the page.
function openChapterInLevel(key) {
  const level = ENS_LEVEL_ORDER.find((l) => ENS_CONTENT[l].items.some((item) => item.key === key));
  if (level) currentEnsLevel = level;
  _openLevelCard(key);
  ensScrollTop();
}

function openTrotalunaChapter(key) {
  const chapter = trotalunaItem(key);
  if (!chapter) return;
  document.getElementById('ensenanzas-body').innerHTML = _chapterView(currentEnsLevel, chapter, '', '');
}

// The exercises of chapter V: the text of every item of its bulleted lists,
// longer than 10 characters.
function _trabajandoExercises(chapter) {
  if (!chapter) return [];
  const box = document.createElement('template');
  box.innerHTML = chapter.body;
  return [...box.content.querySelectorAll('ul li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim()).filter((t) => t.length > 10);
}

function openTrotalunaTrabajando() {
  const chapter = trotalunaItem('tro-trabajando');
  const exercises = _trabajandoExercises(chapter);
  const selector = exercises.length
    ? '<div class="intent-selector"><h3>🌙 Elige la intención de esta noche</h3>' +
      '<p>Cada ejercicio es una noche. Selecciona uno antes de dormir y pruébalo en el sueño. Mañana al despertar podrás registrar si lo lograste.</p>' +
      exercises.map((text, i) => '<button type="button" class="intent-choice" data-action="guardarIntencion" ' + argsAttr(text) + '>' +
        '<span class="intent-n">Ejercicio ' + (i + 1) + '</span><span class="intent-text">' + esc(text) + '</span></button>').join('') +
      '</div>'
    : '';
  document.getElementById('ensenanzas-body').innerHTML = _chapterView('lucido', chapter, 'Trabajando en los sueños', selector);
}
