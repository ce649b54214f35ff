// The teachings screen: tabs, hub, teaching pages and the quick reference.
// The pages are our own writing, kept here as data and built only from the
// building blocks below.

// ---- Building blocks of every reading page ------------------------------------

function teachBadge(text, cvar = '--ember-soft') {
  // Its ink where the colour has one: deeper on the light paper.
  return '<span class="learn-badge" style="color:var(' + cvar + '-ink, var(' + cvar + '))">' + text + '</span>';
}

function teachPullquote(text, color = 'var(--ember-soft)') {
  return '<blockquote class="learn-quote" style="border-left-color:' + color + '">' + text + '</blockquote>';
}

function teachTip(icon, title, text) {
  return '<div class="learn-tip"><span class="learn-tip-icon" aria-hidden="true">' + icon + '</span>' +
    '<div><div class="learn-tip-title">' + title + '</div><div class="learn-tip-text">' + text + '</div></div></div>';
}

// The five element cards of the page "elementos", from the element records
// (our own constant texts; built while the page's scripts load).
function _elementCards() {
  return '<div class="learn-elements">' + TIPOS5.map((t) => {
    const glyph = { paz: '◈', expansion: '◉', poder: '♥', ira: '↑', luzclara: '✦' }[t.key];
    return '<div class="learn-element" style="background:var(' + t.cvar + '-bg);border-color:var(' + t.cvar + '-bd);border-left-color:var(' + t.cvar + ')">' +
      '<div class="learn-element-head"><span class="learn-element-glyph" style="color:var(' + t.cvar + ');text-shadow:0 0 10px var(' + t.cvar + ')" aria-hidden="true">' + glyph + '</span>' +
      '<div><div class="learn-element-name" style="color:var(' + t.cvar + '-ink)">' + t.name + '</div>' +
      '<div class="learn-element-where">' + t.element + ' · chakra ' + t.chakra + '</div></div></div>' +
      '<div class="learn-element-grid"><div><div class="learn-element-label">✦ Cualidad pura</div><p>' + t.pura + '</p></div>' +
      '<div><div class="learn-element-label block">↔ Bloqueo</div><p>' + t.bloqueo + '</p></div></div>' +
      '<p class="learn-element-purpose" style="color:var(' + t.cvar + '-ink)">Propósito: ' + t.proposito + '</p></div>';
  }).join('') + '</div>';
}

// The five brain-wave bands of the page "ondas", each with its description.
function _wavesTable(desc) {
  const bands = [['Gamma', 'sobre 40 Hz', '--luz'], ['Beta', '14–40 Hz', '--bone-dim'], ['Alfa', '7,5–14 Hz', '--aqua'],
    ['Theta', '4–7,5 Hz', '--violet'], ['Delta', '0,5–4 Hz', '--ember-soft']];
  return '<table class="learn-waves"><tbody>' + bands.map(([name, range, cvar]) =>
    '<tr><th scope="row"><span class="wave-name" style="color:var(' + cvar + '-ink, var(' + cvar + '))">' + name + '</span>' +
    '<span class="wave-range">' + range + '</span></th><td>' + desc[name] + '</td></tr>').join('') + '</tbody></table>';
}

// ---- Content -------------------------------------------------------------------

const _FUNDAMENTALS = [
  {
    key: 'recordar',
    title: 'Cómo recordar los sueños',
    sub: 'Despertar despacio y atrapar la imagen antes de que se vaya.',
    body: teachBadge('Práctica fundamental') +
      '<p>Los sueños se retiran deprisa. En los primeros minutos después de despertar la imagen sigue ahí, tibia y casi completa; basta un gesto brusco, una pantalla encendida o la primera preocupación del día para que se deshaga como la escarcha en un cristal. Recordar no es un don reservado a unos pocos: es un hábito que se cultiva noche tras noche, con paciencia y con un poco de método.</p>' +
      teachPullquote('El sueño no se pierde: se queda al otro lado de la puerta, esperando a que vuelvas despacio a buscarlo.') +
      '<h3>Antes de dormir</h3>' +
      '<ul><li><strong>Siembra la intención.</strong> Ya acostado, repite en voz baja una frase sencilla —«esta noche recordaré lo que sueñe»— y suéltala sin esfuerzo, como quien deja una nota bajo la almohada.</li>' +
      '<li><strong>Deja el diario en la mesilla.</strong> Ten junto a la cama una libreta y un lápiz para no buscar nada al abrir los ojos. Más tarde, con calma, pasarás lo anotado a Velune.</li>' +
      '<li><strong>Cuida el ritmo.</strong> Acostarte y levantarte a horas parecidas ayuda a que la mente reconozca el camino. Las cenas copiosas y el alcohol suelen enturbiar la noche y borrar sus huellas.</li>' +
      '<li><strong>Dirígete al sueño.</strong> Al cerrar los ojos, no te quedes dando vueltas a lo que pasó durante el día: vuelve la atención hacia la noche que empieza, con la curiosidad de quien sale de viaje y se pregunta qué encontrará.</li></ul>' +
      '<h3>Al despertar</h3>' +
      teachTip('🌙', 'No te muevas', 'Quédate en la postura en que despertaste. El cuerpo guarda el hilo del sueño, y darse la vuelta a menudo basta para cortarlo. Con los ojos cerrados, deja que las imágenes regresen solas.') +
      teachTip('🕯️', 'No enciendas la luz fuerte', 'Una luz intensa o la pantalla del móvil arrastran la mente de golpe hacia el día. Si necesitas ver para escribir, usa una lámpara tenue o quédate unos segundos más en penumbra.') +
      teachTip('📝', 'Empieza por el fragmento', 'No esperes a tener la historia entera. Anota lo primero que aparezca —un color, un rostro, una presión en el pecho— y tira de ese hilo: muchas veces el resto de la escena viene detrás.') +
      teachTip('🤫', 'Anota antes de hablar', 'Contar el sueño en voz alta antes de escribirlo lo transforma y lo gasta. Escríbelo primero, aunque sea con palabras sueltas; después podrás compartirlo tanto como quieras.') +
      '<h3>A largo plazo</h3>' +
      '<ul><li><strong>Revisa tus faros cada semana.</strong> El diario ordena los símbolos, las personas y los elementos que regresan a tus sueños. Detente ante los que encabezan la lista: lo que vuelve una y otra vez suele tener algo que decirte.</li>' +
      '<li><strong>No fuerces el «porqué».</strong> Hay sueños que se entienden al instante y otros que solo se aclaran semanas después, cuando otro sueño los completa. Anota sin juzgar y deja que el sentido madure a su tiempo.</li>' +
      '<li><strong>Practica tocarte los pies con las manos dentro del sueño.</strong> Proponte este gesto antes de dormir y repítelo despierto alguna vez durante el día. La noche en que lo hagas soñando, es probable que te des cuenta de que sueñas: es una de las puertas más sencillas hacia la lucidez.</li></ul>' +
      '<p>Habrá semanas en blanco, y no pasa nada. La memoria de los sueños tiene sus mareas; lo que importa es seguir dejando la libreta en su sitio.</p>'
  },
  {
    key: 'tipos',
    title: 'Tipos de sueños',
    sub: 'Kármico, lúcido, luminoso y viaje astral.',
    body: teachBadge('Mapa del mundo onírico') +
      '<p>No todas las noches se sueña de la misma manera. A veces la mente vaga a oscuras entre los restos del día; otras, se enciende dentro del sueño una claridad que no se parece a nada de la vigilia. Distinguir estos estados no sirve para meter lo que sueñas en casillas, sino para reconocer desde dónde estás soñando y hacia dónde puedes ir. Una misma noche puede atravesar varios de ellos, y con la práctica el paso de uno a otro se vuelve menos raro.</p>' +
      teachPullquote('Cada sueño es un lugar distinto de la consciencia; aprender a reconocerlos es aprender a moverse por dentro.', 'var(--aqua)') +
      '<h3 class="tone-rose">Sueño kármico</h3>' +
      '<p>Es el más frecuente. La mente deambula sin gobierno por el subconsciente y vuelve a poner en escena las emociones de la vida presente: el miedo que no se dijo, la discusión pendiente, el deseo aplazado. Mientras dura, no sabes que sueñas; lo vives todo como real y te dejas arrastrar. No es un sueño menor: en él se muestra con nitidez lo que aún pide ser atendido.</p>' +
      '<h3 class="tone-violet">Sueño lúcido</h3>' +
      '<p>En algún momento algo no encaja —una puerta que no estaba, un reloj que cambia de hora cada vez que lo miras— y te das cuenta: «estoy soñando». Desde ese instante el sueño se vuelve un espacio de aprendizaje. Puedes observar con calma, sentirte a ti mismo y a lo que te rodea, hacer preguntas y mirar de frente aquello que antes te perseguía. La lucidez no consiste en dominar el sueño, sino en estar presente en él.</p>' +
      '<h3 class="tone-ember">Sueño luminoso</h3>' +
      '<p>Es una visión clara y serena que trasciende la historia personal. Quien lo vive suele hablar de una luz que no deslumbra, de una sensación de amplitud o de un encuentro que deja huella durante días. Son sueños de transformación y de conexión con el SER, con aquello que en ti permanece más allá de los papeles de cada jornada. No se buscan a la fuerza: llegan cuando la mente se ha ido aquietando.</p>' +
      '<h3 class="tone-aqua">Viaje astral</h3>' +
      '<p>Aquí la consciencia se separa del cuerpo físico y se desplaza por el plano astral de forma consciente. Muchos lo anuncian con una vibración intensa, un zumbido en los oídos o la impresión de flotar sobre la propia cama antes de partir. A diferencia del sueño lúcido, no se tiene la sensación de estar en un escenario soñado, sino en otro plano de la realidad, tan nítido como el de la vigilia.</p>' +
      teachPullquote('Del kármico al luminoso no hay una escalera que subir a empujones: hay una atención que se afina con cada sueño que anotas.', 'var(--ember-soft)')
  },
  {
    key: 'elementos',
    title: 'Los cinco elementos',
    sub: 'El mapa: a qué chakra llama cada sueño.',
    body: teachBadge('Los cinco elementos del sueño') +
      '<p>Todo sueño se mueve en la energía de uno o varios elementos. Son cinco: la Paz, que corresponde al Agua; la Expansión, a la Tierra; la Compasión, al Fuego; la Valentía, al Aire, y la Luz Clara, al Espacio. Cada uno tiene una cualidad pura, la que se expresa cuando su energía fluye, y un bloqueo kármico, la forma que adopta cuando se estanca. Y cada uno llama a un chakra: señala el centro que el sueño te invita a atender. Un mismo sueño puede traer varios elementos a la vez; conviene escucharlos todos.</p>' +
      _elementCards() +
      '<p>Al guardar un sueño en el diario, marca las etiquetas de los elementos que reconozcas en él. No hace falta acertar a la primera: con las semanas verás qué elementos vuelven y qué chakras te están llamando.</p>'
  },
  {
    key: 'ondas',
    title: 'Las ondas cerebrales',
    sub: 'De gamma a delta: por dónde se mueve la consciencia.',
    body: teachBadge('Neurología del sueño') +
      '<p>La actividad eléctrica del cerebro oscila a distintos ritmos, y cada ritmo acompaña un estado de consciencia: la atención despierta, la calma, la ensoñación, el sueño profundo. Los audios binaurales de Velune se apoyan en este mapa. Son tres pistas —alfa a 10 Hz, «Relajación consciente»; theta alto a 7 Hz, «Viajes astrales», y delta a 2 Hz, «Sueño profundo»— y han de escucharse con auriculares, porque cada oído recibe un tono ligeramente distinto y la diferencia entre ambos se percibe como un pulso lento. Cada persona responde a su manera: tómalos como una invitación a bajar el ritmo, no como un interruptor.</p>' +
      _wavesTable({
        Gamma: 'Las ondas más rápidas. Aparecen en momentos de concentración muy intensa, cuando la mente enlaza ideas e impresiones en un solo golpe de comprensión, y se han relacionado con ciertos estados de meditación.',
        Beta: 'El ritmo de la vigilia activa: hablar, decidir, resolver, atender a varias cosas a la vez. Cuando domina demasiado tiempo se vive como tensión o como un pensamiento que no se detiene, y cuesta conciliar el sueño.',
        Alfa: 'La calma despierta, con los ojos cerrados y la mente sin prisa, como en los minutos previos a dormirse. Es la antesala del mundo interior; la pista alfa de Velune trabaja aquí.',
        Theta: 'La frontera entre la vigilia y el sueño: imágenes espontáneas, recuerdos que afloran, intuiciones repentinas. Es el territorio de la ensoñación y de la meditación honda, y en él se mueve la pista theta del programa.',
        Delta: 'Las ondas más lentas, propias del sueño profundo y sin imágenes, en el que el cuerpo descansa y se repara de verdad. Hasta esa hondura quiere acompañarte el audio delta de Velune.'
      }) +
      '<h3>En los niños</h3>' +
      '<p>La banda que predomina cambia a lo largo de la infancia. Hasta los dos años el cerebro vive sobre todo en delta; entre los dos y los seis, en theta, y quizá por eso los más pequeños pasan con tanta facilidad de la realidad a la fantasía. De los seis a los doce años gana terreno alfa, una calma más atenta, y a partir de los doce se asienta beta, el ritmo del pensamiento analítico que acompañará la vida adulta.</p>' +
      teachPullquote('Dormir no es apagarse: es descender, banda a banda, hacia un silencio que también es consciencia.', 'var(--violet)')
  }
];

// The nine articles and the course, in their hub order.
const _ARTICLE_PAGES = [
  {
    key: 'art-sentido',
    title: 'El idioma de la noche',
    sub: 'Por qué soñamos y qué hace un sueño por quien se atreve a escucharlo.',
    body: teachBadge('Reflexión') +
      '<p>Cada noche, sin que nadie se lo pida, la mente se pone a contar historias. Algunas se disuelven antes del desayuno; otras nos acompañan durante años, como una canción que no sabemos de dónde vino. Preguntarse por qué soñamos es casi tan antiguo como soñar, y ninguna respuesta única ha cerrado la pregunta. No pretendemos zanjarla aquí. Queremos mirar el sueño desde otro lugar: no como un enigma que haya que resolver, sino como una voz que merece ser oída en su propio idioma.</p>' +
      '<h3 class="learn-h-lg">Una lengua anterior a las palabras</h3>' +
      '<p>Durante el día pensamos con frases: ordenamos, comparamos, decidimos. De noche, la psique regresa a un modo de expresión más viejo, hecho de imágenes, escenas, olores y presencias. No es un idioma defectuoso ni una versión torpe del pensamiento despierto; es otro registro, con sus propias leyes. En él una casa puede ser a la vez tu infancia y tu cuerpo, y un río puede decir lo que tú aún no te atreves a formular.</p>' +
      '<p>Visto así, el sueño no esconde nada por capricho. Habla como habla porque lo que tiene que decir todavía no cabe en conceptos. Muchas tradiciones lo han intuido: los santuarios griegos donde los enfermos dormían a la espera de una visión, los pueblos que consultaban en sueños a sus antepasados, las escuelas espirituales que ven en la noche un umbral hacia planos más sutiles. Cada una lo nombra a su manera, pero todas coinciden en algo sencillo: lo que soñamos nos concierne.</p>' +
      teachPullquote('El sueño no es un mensaje cifrado que alguien nos desliza bajo la puerta: es la propia casa hablando de sí misma.') +
      '<h3 class="learn-h-lg">Vivir el sentido antes que descifrarlo</h3>' +
      '<p>Existe la tentación de tratar cada sueño como un acertijo con una sola solución correcta. Se busca la clave, se encuentra una equivalencia y se da el asunto por cerrado. Pero un sueño entendido de ese modo se parece a una flor prensada entre las páginas de un libro: conserva la forma y pierde el perfume.</p>' +
      '<p>El sentido de un sueño se vive primero en el cuerpo. Antes de preguntarte qué significa, pregúntate qué sentiste: ¿alivio, vergüenza, asombro, una ternura inesperada? Esa emoción es la puerta. Cuando vuelves a ella con calma, el sueño empieza a mostrarte sus capas sin que tengas que forzarlo. A veces la comprensión llega de golpe, mientras friegas una taza o cruzas una calle; otras veces madura durante semanas. Las dos formas son legítimas.</p>' +
      '<p>Esto no significa renunciar a pensar. Significa dejar que la reflexión llegue <em>después</em> de la experiencia y no en su lugar. Un sueño que has sentido de verdad te transforma un poco, aunque nunca llegues a explicarlo del todo.</p>' +
      '<h3 class="learn-h-lg">Por qué merece la pena escribirlo</h3>' +
      '<p>La memoria del sueño es frágil. Basta mirar el teléfono, repasar la agenda o levantarse con prisa para que las imágenes se retiren como la marea. Escribir es la manera más humilde y eficaz de retenerlas. No hace falta estilo: unas frases desordenadas, un dibujo torpe o una lista de palabras sueltas bastan para que el sueño no se pierda.</p>' +
      '<p>Con el tiempo, el diario se convierte en algo más que un archivo. Al releerlo aparecen hilos que ninguna noche aislada revelaba: un personaje que regresa con otra ropa, un paisaje que se repite en épocas de cambio, una emoción que asoma siempre que cierta relación se tensa. Un cuaderno de sueños es, en el fondo, una conversación larga que mantienes contigo, y como toda conversación se vuelve más rica cuanto más la cuidas.</p>' +
      teachPullquote('Lo que no se escribe se lo lleva la mañana; lo que se escribe puede seguir hablándote durante años.', 'var(--violet)') +
      teachTip('💭', 'Anota la emoción', 'Añade siempre una línea sobre lo que sentiste, aunque no recuerdes nada más. A menudo es lo que más revela cuando relees semanas después.') +
      '<p>Para eso existe este diario. No para que te conviertas en intérprete de oficio, sino para que tus noches tengan un lugar donde quedarse mientras tú decides, sin prisa, qué quieren decirte.</p>'
  },
  {
    key: 'art-ejercicios',
    title: 'Preparar la lucidez',
    sub: 'Prácticas de día y de noche que abonan el terreno del sueño consciente.',
    body: teachBadge('Práctica', '--aqua') +
      '<p>El sueño consciente —ese instante en que, en mitad de la noche, te das cuenta de que estás soñando— rara vez llega por casualidad. Se prepara de día, con gestos pequeños y repetidos que van enseñando a la mente a hacerse una pregunta que normalmente olvida: ¿dónde estoy ahora mismo? Los ejercicios que siguen no requieren material ni horarios complicados. Piden, eso sí, constancia y un poco de curiosidad.</p>' +
      '<h3 class="learn-h-lg">De día: el hábito de dudar</h3>' +
      '<p>Lo que repites a menudo durante el día acaba apareciendo de noche. Si te acostumbras a comprobar varias veces al día, con atención verdadera, que lo que vives es vigilia y no sueño, tarde o temprano repetirás el gesto dentro de un sueño, y allí la comprobación dará otro resultado. La clave no es la cantidad, sino la sinceridad: una comprobación mecánica no enseña nada.</p>' +
      '<ul>' +
      '<li><strong>La mano.</strong> Mírate la palma y cuenta los dedos despacio. En sueños, las manos tienden a deformarse, a cambiar de número o a volverse borrosas.</li>' +
      '<li><strong>El texto.</strong> Lee una frase, aparta la vista y vuelve a leerla. Las letras soñadas rara vez se quedan quietas dos veces seguidas.</li>' +
      '<li><strong>La respiración.</strong> Tápate la nariz e intenta respirar. Si el aire pasa de todos modos, tienes una pista muy clara.</li>' +
      '<li><strong>El camino.</strong> Pregúntate cómo has llegado al lugar donde estás. En el sueño suele faltar el trayecto: uno simplemente aparece.</li>' +
      '</ul>' +
      '<p>Junto a estas comprobaciones conviene cultivar otra atención: la de los <em>signos que se repiten</em>. Revisa tu diario y busca lo que vuelve una y otra vez —una persona concreta, un tipo de lugar, una situación como llegar tarde o perder las llaves—. Cuando ese signo aparezca despierto, úsalo como recordatorio para hacer una prueba de realidad. Así tiendes un puente entre lo que vives de día y lo que tu noche suele mostrarte.</p>' +
      teachTip('🔁', 'Ata las pruebas a tu rutina', 'Elige tres momentos fijos del día —cruzar una puerta, mirar la hora, lavarte las manos— y asocia a cada uno una comprobación. Lo que se engancha a un hábito se recuerda mejor.') +
      teachTip('🔎', 'Tu lista de señales', 'Anota en una página aparte los cinco signos que más se repiten en tus sueños y reléela cada pocos días. Es tu mapa personal de avisos.') +
      '<h3 class="learn-h-lg">De noche: la pausa antes de dormir</h3>' +
      '<p>Los minutos que preceden al sueño tienen una cualidad especial. La mente se afloja, los pensamientos se desordenan y lo que se siembra en ese umbral tiende a germinar. No llenes ese tiempo con pantallas ni con la lista de pendientes de mañana; dale la forma de una pausa breve y deliberada.</p>' +
      '<p>Túmbate, respira hondo tres o cuatro veces y deja que el cuerpo se suelte, de los pies a la cabeza. Después formula una intención sencilla, en primera persona y en presente: <em>«Esta noche me doy cuenta de que sueño»</em>. Repítela sin tensión, como quien deja una nota en la mesilla. Si te ayuda, imagina que vuelves a un sueño reciente y que, en mitad de la escena, reconoces lo que está pasando.</p>' +
      teachTip('🕯️', 'Menos luz, más calma', 'Baja la intensidad de las luces media hora antes de acostarte. El cuerpo entiende ese gesto como una invitación al descanso.') +
      teachTip('⏰', 'Un despertar breve', 'Hay quien programa una alarma unas horas después de dormirse, pasa unos minutos en vela repitiendo su intención y vuelve a la cama. Pruébalo solo si descansas bien: el sueño reparador va primero.') +
      '<h3 class="learn-h-lg">Por la mañana: volver al diario</h3>' +
      '<p>Ningún ejercicio funciona sin un buen recuerdo de los sueños. Escribe al despertar, aunque sea poco, y reserva un rato a la semana para leer lo escrito con cierta distancia. Subraya los momentos en que estuviste a punto de darte cuenta: esas lucideces a medias son señales de progreso, no fracasos. Observa también qué días preceden a tus noches más claras; quizá descubras que acostarte temprano, caminar por la tarde o escribir antes de dormir te acerca más que cualquier técnica.</p>' +
      '<p>Para esa lectura semanal bastan tres preguntas: ¿qué se repite?, ¿en qué momento la escena empezó a resultar extraña?, ¿qué habría ocurrido si justo entonces te hubieras detenido a comprobar? Responderlas por escrito convierte cada sueño en un ensayo del siguiente.</p>' +
      teachTip('📓', 'Una cita con tus noches', 'Elige un día fijo para releer la semana de sueños sin prisas. Marca con un color los signos recurrentes y con otro los momentos de lucidez incompleta; verás cómo los patrones aparecen por sí solos.') +
      teachPullquote('La lucidez no se conquista a la fuerza: se cultiva como un huerto, con paciencia y pequeños cuidados diarios.', 'var(--aqua)') +
      '<p>Y si pasan semanas sin que ocurra nada, no te desanimes. Cada prueba hecha con atención ya te está volviendo más presente en la vigilia, y esa presencia es, en sí misma, una forma de despertar.</p>'
  },
  {
    key: 'art-simbolica',
    title: 'La gramática de los símbolos',
    sub: 'Condensación, desplazamiento y la asociación propia que cada imagen espera.',
    body: teachBadge('Lenguaje onírico', '--violet') +
      '<p>Quien apunta sus sueños durante un tiempo descubre pronto que no narran como una novela. Las escenas saltan sin transición, los rostros se mezclan, un objeto insignificante ocupa el centro mientras lo importante se queda en un rincón. No es desorden: es una gramática. Conocer sus reglas básicas no te da la llave de cada sueño, pero te enseña a leerlo con más paciencia y menos prisa por concluir.</p>' +
      '<h3 class="learn-h-lg">Dos maneras de decir mucho con poco</h3>' +
      '<p>La primera se llama <strong>condensación</strong>. El sueño funde en una sola imagen varias personas, lugares o épocas. Esa mujer que tiene la voz de tu abuela, el abrigo de una antigua profesora y la mirada de tu hermana no es un error del guion: reúne en una figura lo que esas tres presencias comparten para ti. Cuando encuentres una imagen así, no te quedes con una de sus partes; pregúntate qué tienen en común.</p>' +
      '<p>La segunda es el <strong>desplazamiento</strong>. La intensidad emocional se traslada de lo que de verdad importa a algo secundario. Sueñas que te angustia una mancha en la camisa durante una boda, y quizá lo que pesa no es la mancha, sino el compromiso que se celebra al fondo. El sueño desvía la mirada, a veces para protegernos y a veces, sencillamente, porque esa es su manera de señalar. Por eso conviene fijarse también en lo que aparece de refilón: el detalle al que apenas prestaste atención puede ser el corazón de la escena.</p>' +
      teachPullquote('En un sueño, lo que grita no siempre es lo que importa, y lo que susurra desde el fondo a menudo lo es todo.', 'var(--violet)') +
      '<h3 class="learn-h-lg">Símbolos tuyos y símbolos de todos</h3>' +
      '<p>Hay imágenes que atraviesan culturas y siglos: el agua que limpia o que ahoga, la casa como refugio del yo, el camino como trayecto vital, la serpiente que muda de piel. Forman una especie de vocabulario compartido, y es útil conocerlo. Pero junto a él cada persona tiene un léxico propio, hecho de su historia, de sus lugares y de sus afectos.</p>' +
      '<ul>' +
      '<li><strong>Lo compartido.</strong> Imágenes que resuenan en casi cualquier tradición y ofrecen un primer marco de lectura.</li>' +
      '<li><strong>Lo cultural.</strong> Significados que dependen de tu lengua, tu religión o tu país: el mismo color puede ser luto en un lugar y fiesta en otro.</li>' +
      '<li><strong>Lo íntimo.</strong> Lo que una imagen significa solo para ti: el perro de tu infancia, la calle donde te enamoraste, la canción de una despedida.</li>' +
      '</ul>' +
      '<p>Un mismo símbolo puede vivir en los tres niveles a la vez. El mar no dice lo mismo a quien creció en la costa que a quien lo vio por primera vez a los treinta años, o a quien perdió a alguien en sus aguas. Ninguna tabla general puede saber eso. Tú sí.</p>' +
      '<h3 class="learn-h-lg">El diccionario, un punto de partida</h3>' +
      '<p>Los diccionarios de sueños —también las entradas de símbolos que encontrarás en este diario— son herramientas valiosas cuando se usan con la actitud adecuada. Abren posibilidades, sugieren preguntas, recuerdan lecturas que quizá no se te habrían ocurrido. Lo que no pueden hacer es decidir por ti. Si una definición te deja indiferente, déjala pasar; si te provoca un pequeño sobresalto de reconocimiento, sigue ese hilo.</p>' +
      '<p>El orden más fértil es siempre el mismo: primero tu asociación, luego la consulta. Antes de buscar qué «significa» soñar con un puente, escribe qué te evoca a ti un puente, cuáles has cruzado, cuál recuerdas con miedo o con alegría. Solo después compara con lo que dice la tradición. Lo que coincida te confirmará algo; lo que no coincida te dirá todavía más sobre ti.</p>' +
      teachTip('🧵', 'Asociación en cadena', 'Escribe el símbolo en el centro de una hoja y anota alrededor lo primero que te venga, sin juzgar. Después sigue la palabra que más te haya sorprendido.') +
      teachTip('📖', 'Tu propio léxico', 'Reserva un espacio en tu diario para los símbolos que se repiten y lo que han llegado a significar para ti. Con los meses será el diccionario más fiable que tengas.') +
      teachTip('🎭', 'Presta tu voz a la imagen', 'Describe el símbolo en primera persona: «Soy una puerta cerrada y…». Dejar que la imagen hable suele revelar lo que el análisis pasa por alto.')
  },
  {
    key: 'art-felices',
    title: 'Cuando el sueño brilla',
    sub: 'La alegría soñada también habla: cómo escucharla, guardarla y volver a ella.',
    body: teachBadge('Alegría', '--luz') +
      '<p>Se escribe mucho sobre las pesadillas y bastante menos sobre esos otros sueños que nos despiertan con una sonrisa: un vuelo sereno sobre un valle, el abrazo de alguien a quien echábamos de menos, una casa llena de luz que no conocíamos y que, sin embargo, sentimos nuestra. Son sueños que duran poco en la memoria y mucho en el ánimo. Merecen la misma atención que los difíciles, porque también traen noticias.</p>' +
      '<h3 class="learn-h-lg">Lo que dice la alegría</h3>' +
      '<p>Un sueño luminoso no es un simple premio ni una distracción. Muchas veces señala algo que en ti ya está sano, disponible, esperando a que le hagas sitio. La ligereza de volar puede hablar de una libertad que empiezas a permitirte; el reencuentro con un ser querido, de un duelo que se va suavizando; el hallazgo de habitaciones nuevas en una casa conocida, de capacidades que todavía no has estrenado.</p>' +
      '<p>Quienes se acercan a estos sueños desde la tradición espiritual suelen describirlos como momentos de contacto con una luz más amplia —algunos la llaman <em>Luz Clara</em>—, un estado en el que la consciencia descansa en su propia claridad. No hace falta compartir esa lectura para reconocer lo esencial: la alegría soñada te enseña qué se siente al estar en paz, y esa memoria del cuerpo es un recurso al que puedes volver.</p>' +
      '<p>Conviene, eso sí, no apresurarse a convertir la dicha en una lección práctica. A veces un sueño feliz no te pide que hagas nada; solo que lo recibas.</p>' +
      teachPullquote('La alegría de un sueño no se explica: se agradece, se cuida y, con un poco de práctica, se recuerda.', 'var(--aqua)') +
      '<h3 class="learn-h-lg">Retener lo que brilla</h3>' +
      '<p>Seguramente lo has notado: una pesadilla de hace diez años sigue nítida, mientras que un sueño precioso de anoche se desvanece antes del mediodía. El miedo deja huella porque la mente lo trata como una alarma, algo que más vale no olvidar; la calma no enciende ninguna señal de peligro y la memoria la suelta sin resistencia. Además, tras un mal sueño nos quedamos dándole vueltas, mientras que tras uno bueno nos levantamos de buen humor y pasamos a otra cosa. Lo que no se repasa se pierde, y por eso la dicha soñada necesita un cuidado deliberado, casi una pequeña ceremonia.</p>' +
      '<p>Cuando despiertes de un sueño así, no te levantes enseguida. Quédate unos instantes con la sensación que te ha dejado y búscala en el cuerpo: quizá un calor en el pecho, una respiración más amplia, una sonrisa que todavía no se ha ido. Luego escríbelo, y dedica tanto espacio a lo que sentiste como a lo que ocurrió.</p>' +
      teachTip('☀️', 'Un título que lo convoque', 'Ponle al sueño un nombre breve y evocador, como «La terraza de los limones». Un buen título funciona como una llave para regresar a la escena.') +
      teachTip('🌿', 'El regreso consciente', 'En un momento tranquilo del día, cierra los ojos y vuelve al sueño durante un par de minutos. Recorre sus colores y su clima sin añadir nada, y deja que la sensación crezca sola.') +
      '<p>Poco a poco, estos sueños dejan de ser visitas ocasionales y se convierten en un lugar conocido. La vida no se vuelve más fácil por soñarlos, pero te recuerdan que dentro de ti existe un espacio amable al que siempre es posible regresar.</p>'
  },
  {
    key: 'art-autosanacion',
    title: 'Sanar con los propios sueños',
    sub: 'Pesadillas que regresan, finales que se reescriben y un trato suave con el miedo.',
    body: teachBadge('Sanación') +
      '<p>Hay sueños que no se conforman con una sola visita. Vuelven con pocas variaciones, a veces durante años: la persecución por las mismas calles, el examen para el que nunca se ha estudiado, la casa que se derrumba mientras buscas a alguien. Despertar de ellos agota, y es natural desear que desaparezcan. Pero antes de tratarlos como enemigos, vale la pena preguntarse qué intentan terminar.</p>' +
      '<h3 class="learn-h-lg">Lo que vuelve pide algo</h3>' +
      '<p>Una pesadilla recurrente se parece a una carta devuelta: regresa porque todavía no ha llegado a su destinatario. Puede apuntar a una experiencia dolorosa que no se pudo elaborar en su momento, a un conflicto que se aplaza, a una emoción que durante el día no encuentra espacio. El sueño la representa una y otra vez, como quien llama a una puerta cerrada.</p>' +
      '<p>Mirarlo así cambia la relación con el miedo. No se trata de convencerte de que la pesadilla es agradable —no lo es—, sino de reconocer que no aparece para castigarte. A menudo, el simple hecho de escribirla con calma, de notar cuándo reaparece y qué estaba pasando en tu vida esos días, ya empieza a aflojar su insistencia.</p>' +
      teachTip('📅', 'Observa el calendario', 'Anota la fecha de cada repetición. Al cabo de unos meses puede asomar un patrón: épocas de exámenes, aniversarios, tensiones en el trabajo o en casa.') +
      '<h3 class="learn-h-lg">Reescribir el sueño despierto</h3>' +
      '<p>Una de las prácticas más sencillas consiste en cambiar el sueño desde la vigilia. La imaginación que construyó la escena también puede transformarla. No buscas borrar lo soñado, sino ofrecerle un desenlace distinto.</p>' +
      '<ul>' +
      '<li><strong>Elige el momento.</strong> Hazlo de día, en un lugar tranquilo, cuando tengas tiempo y te notes en calma; nunca justo al despertar de la pesadilla.</li>' +
      '<li><strong>Escribe la versión original.</strong> Cuéntala con sobriedad, sin recrearte en cada detalle angustioso; basta con el esqueleto de la escena.</li>' +
      '<li><strong>Cambia algo.</strong> Puede ser un gran giro o un detalle mínimo: una puerta que se abre, un aliado que aparece, la decisión de detenerte y mirar de frente a quien te persigue.</li>' +
      '<li><strong>Ensaya el nuevo final.</strong> Dedica unos minutos al día, durante una o dos semanas, a recorrer mentalmente la versión reescrita, con todos los sentidos.</li>' +
      '</ul>' +
      '<p>A veces basta con muy poco. Imagina a alguien que sueña cada pocas semanas con un mar embravecido que lo arrastra. En su nueva versión no calma la tormenta: solo añade a una persona que le tiende una cuerda desde la orilla. El temporal sigue ahí, pero ya no lo atraviesa en soledad, y ese detalle puede bastar para que el sueño, poco a poco, pierda su filo.</p>' +
      teachPullquote('Ganarle la batalla al miedo importa menos que dejar de librarla a solas.') +
      '<h3 class="learn-h-lg">Con suavidad y sin prisa</h3>' +
      '<p>El trabajo con los sueños difíciles pide delicadeza. Si una escena te desborda, detente. No tienes ninguna obligación de mirar de frente lo que todavía no puedes sostener; acercarse poco a poco también es avanzar. Respira despacio, apoya los pies en el suelo, nombra en voz baja lo que ves a tu alrededor y vuelve al presente antes de seguir.</p>' +
      '<p>Cuando la pesadilla tiene un protagonista —un perseguidor, una sombra, un animal que acecha—, otra vía consiste en conversar con él por escrito. Pregúntale quién es, qué quiere, qué necesitaría para marcharse o para dejar de amenazarte, y anota las respuestas sin censurarlas, aunque te parezcan absurdas. A veces una figura temible, interrogada con respeto, se revela como un guardián torpe de algo que pide atención. Si practicas el sueño consciente, quizá llegue una noche en que reconozcas la escena desde dentro y puedas hacerle allí esa misma pregunta. No es imprescindible, pero cuando ocurre suele dejar un alivio hondo.</p>' +
      teachTip('🤲', 'Un lugar seguro', 'Antes de trabajar con una pesadilla, imagina un espacio donde te sientas a salvo —real o inventado— y visítalo unos minutos. Podrás volver a él siempre que lo necesites.') +
      teachTip('🕊️', 'Cierra con un gesto', 'Al terminar, haz algo que marque el final: lávate la cara, sal a caminar, prepárate una infusión. El cuerpo agradece saber que la sesión ha concluido.') +
      '<p>Y una advertencia que hacemos con todo el cariño: estas prácticas acompañan, pero <strong>no sustituyen la atención médica ni psicológica</strong>. Si las pesadillas son muy frecuentes, si te impiden descansar, si están ligadas a una experiencia traumática o te dejan angustia durante el día, habla con un profesional de la salud. Pedir ayuda no es renunciar a tu propio camino interior; a menudo es la forma más valiente de recorrerlo.</p>'
  }
].concat([
  {
    key: 'art-espejo',
    title: 'El sueño como espejo',
    sub: 'Cada figura que te visita de noche lleva en el rostro algo tuyo.',
    body: teachBadge('Reflexión') +
      '<p>Despiertas con la imagen todavía tibia: una tía a la que no ves desde hace años discutía con un revisor de tren, y tú mirabas la escena desde el andén sin saber a quién dar la razón. La primera tentación es preguntar qué significa esa tía, o por qué precisamente un revisor. Hay otra pregunta, más incómoda y casi siempre más fértil: <em>¿qué parte de ti hablaba con la voz de tu tía, y qué parte llevaba la gorra del revisor?</em></p>' +
      '<h3 class="learn-h-lg">Todos los personajes hablan con tu voz</h3>' +
      '<p>Un sueño no se rueda con actores contratados. Cada figura que aparece —el desconocido del ascensor, la amiga de la infancia, el perro que no deja de ladrar— está hecha del mismo material que tú: tus recuerdos, tus temores, tus deseos a medio decir. La mente que sueña toma prestados rostros conocidos porque le resultan cómodos, igual que un novelista elige a una persona real como modelo para un personaje que, en el fondo, habla de él mismo.</p>' +
      '<p>Eso no quiere decir que la gente real de tus sueños no cuente. A veces soñar con tu hermano es, sin más, pensar en tu hermano. Pero merece la pena ensayar la otra lectura antes de descartarla: preguntarte qué cualidad encarna esa persona para ti y dónde vive esa cualidad en tu propia vida. La tía que discute puede ser tu parte que ya no se calla; el revisor, la que exige billetes y permisos antes de dejarte avanzar.</p>' +
      '<p>Lo mismo vale para los lugares. La casa de tu infancia con un pasillo que no recordabas, una ciudad que es a la vez un puerto extranjero y tu barrio, una escuela sin salida: son estancias interiores. Un cuarto nuevo en una casa conocida suele señalar algo en ti que empieza a abrirse; un edificio en ruinas, algo que pide cuidado o despedida.</p>' +
      teachPullquote('El sueño no te muestra a los demás: te muestra cómo los llevas dentro.') +
      '<h3 class="learn-h-lg">Lo que rechazas fuera te espera dentro</h3>' +
      '<p>Hay personajes que no soportamos ni dormidos. El compañero arrogante, la vecina que lo vigila todo, el hombre que grita en la calle. Cuando una figura te provoca una aversión intensa, detente en ella. Con frecuencia lo que más nos irrita de otra persona es un rasgo nuestro que no nos hemos permitido mirar: la ambición que sofocamos, la necesidad de control que negamos, la rabia que disfrazamos de paciencia.</p>' +
      '<p>A ese movimiento se le llama <strong>proyección</strong>: colocamos fuera lo que no sabemos sostener dentro, y después lo combatimos allí, donde parece ajeno. Durante el día la proyección se confunde con los hechos, porque la otra persona existe y a veces, en efecto, es arrogante. De noche el decorado se vuelve más transparente. Nadie más ocupa la escena; todo lo que ves en ella lo has puesto tú.</p>' +
      '<p>Reconocerlo no es una sentencia contra ti. Es una devolución. Lo que recuperas deja de perseguirte con forma de personaje odioso y empieza a estar disponible: la arrogancia devuelta puede volverse confianza; el afán de control, cuidado; la rabia, un límite dicho a tiempo.</p>' +
      '<h3 class="learn-h-lg">Cómo mirarte en el espejo nocturno</h3>' +
      '<p>Cuando anotes un sueño en tu diario, vuelve a leerlo más tarde prestando tu voz a cada figura. No para forzar una interpretación, sino para escuchar qué se dice cuando cada elemento puede hablar en primera persona.</p>' +
      '<ul>' +
      '<li><strong>Nombra la cualidad.</strong> Escribe junto a cada personaje una sola palabra que lo resuma para ti: prisa, ternura, autoridad, burla.</li>' +
      '<li><strong>Habla desde dentro.</strong> Redacta dos o tres frases como si fueras esa figura: «Soy el revisor y estoy aquí para que nadie pase sin permiso».</li>' +
      '<li><strong>Busca el eco diurno.</strong> Pregúntate dónde apareció esa misma cualidad en los últimos días, en ti o en alguien que te removió por dentro.</li>' +
      '<li><strong>Mide la distancia.</strong> Fíjate en lo cerca o lo lejos que estabas de cada figura; la distancia en el espacio del sueño suele hablar de la distancia afectiva.</li>' +
      '</ul>' +
      teachTip('🪞', 'Empieza por lo que te incomoda', 'Si solo tienes tiempo para un personaje, elige el que menos te gustó. Ahí suele estar la página más viva del sueño.') +
      teachTip('🕯️', 'Sin prisa por cerrar', 'No necesitas una conclusión esa misma mañana. Deja la pregunta abierta en tu diario y vuelve a ella cuando el mismo rostro regrese.')
  },
  {
    key: 'art-lobo',
    title: 'El lobo a tu espalda',
    sub: 'Lo que te persigue en sueños quizá solo espera que te des la vuelta.',
    body: teachBadge('Sombra', '--violet') +
      '<p>Conoces la escena aunque cambie de decorado. Corres por un pasillo de hotel con todas las puertas cerradas, por un maizal que no se acaba, por la escalera de un edificio donde cada tramo es más largo que el anterior. Detrás viene algo. A veces tiene forma de lobo, a veces de hombre sin cara, a veces es solo un ruido de pasos que se acerca al ritmo exacto de tu miedo. Y casi siempre despiertas justo antes de que te alcance, con el pulso desbocado y la sensación de haber escapado por muy poco.</p>' +
      '<h3 class="learn-h-lg">Un animal que sabe tu nombre</h3>' +
      '<p>El perseguidor de los sueños tiene una rara virtud: nunca se equivoca de presa. No va detrás de cualquiera; va detrás de ti, conoce tus atajos, aparece en las ciudades donde has vivido. Esa familiaridad es la primera pista. Lo que nos acosa de noche rara vez viene de fuera; suele ser una parte de nosotros que dejamos atrás a la fuerza y que nunca aceptó el abandono.</p>' +
      '<p>La psicología profunda la llama <strong>sombra</strong>: el conjunto de impulsos, dones y heridas que no encajaban en la imagen que teníamos que ofrecer. La furia que no te dejaron sentir de niño, el deseo que te pareció impropio, incluso un talento del que alguien se rio. Nada de eso desaparece. Se retira al monte, se vuelve salvaje por falta de trato y regresa con colmillos.</p>' +
      '<p>Imagina un perro que pasó años atado al fondo de un patio. Si un día rompe la cadena y corre hacia ti, lo que ves es ferocidad. Quizá solo lleva años esperando que alguien lo mire.</p>' +
      teachPullquote('Lo que huye de ti crece en la oscuridad; lo que miras de frente empieza a tener rostro.', 'var(--violet)') +
      '<h3 class="learn-h-lg">Darse la vuelta</h3>' +
      '<p>Huir en sueños funciona igual que huir despierto: gana tiempo, pero la carrera vuelve a empezar la noche siguiente. Quienes trabajan con sus sueños lo comprueban una y otra vez: la pesadilla que se repite cambia cuando el soñador deja de correr. No siempre con amabilidad al principio. A veces el lobo gruñe más fuerte antes de detenerse. Pero algo se mueve.</p>' +
      '<p>Darse la vuelta no significa pelear. Significa frenar, girar los hombros y preguntar. Muchas personas que lo han logrado cuentan que la figura se transformó delante de ellas: el lobo se sentó sobre la nieve, el hombre sin cara mostró una cara conocida, los pasos resultaron ser la lluvia sobre una chapa. Otras veces la figura habló y dijo algo breve, casi torpe, que tardaron semanas en comprender.</p>' +
      '<p>Si todavía no puedes hacerlo dentro del sueño, empieza despierto. Al anotar la pesadilla, vuelve a la escena con los ojos cerrados, sentado en un rincón tranquilo de tu casa y a plena luz. Imagina que te detienes. Imagina que el lobo también se detiene, a unos metros. Obsérvalo: el color del pelaje, el brillo de los ojos, el vaho de su aliento. Pregúntale qué quiere de ti y escribe lo primero que llegue, aunque parezca absurdo.</p>' +
      teachPullquote('No vino a devorarte. Vino a que lo reconocieras como tuyo.') +
      '<p>Con el tiempo, algunas personas descubren que el animal que las perseguía se queda a su lado en otros sueños, ya sin amenaza, como quien por fin ha sido invitado a entrar. Otras no vuelven a verlo. Ambas cosas son buenas noticias. Y si las pesadillas llegan con tanta fuerza que te roban el descanso durante semanas, no las cargues a solas: habla con alguien de confianza o con un profesional de la salud.</p>' +
      teachTip('🐺', 'Dale un lugar en el diario', 'Cuando el perseguidor vuelva, anótalo con el mismo esmero que un sueño hermoso. Lo que se registra con respeto suele regresar con menos rabia.') +
      teachTip('🌙', 'Una frase antes de dormir', 'Si la pesadilla se repite, di por dentro al acostarte: «Esta noche, si corro, me daré la vuelta». No la fuerces; basta con sembrarla.')
  },
  {
    key: 'art-lugar',
    title: 'Preparar el lugar para soñar',
    sub: 'Oscuridad, silencio, aire y una intención clara: el cuarto también sueña contigo.',
    body: teachBadge('Práctica', '--aqua') +
      '<p>Antes de que empiece un sueño ya ha empezado la noche, y la noche empieza en el cuarto. La luz que se cuela bajo la puerta, el zumbido de un cargador, el aire espeso de un día entero con la ventana cerrada: todo eso se acuesta contigo. No hace falta convertir tu dormitorio en un santuario. Basta con cuidar unas pocas cosas, siempre las mismas, hasta que el propio espacio te diga sin palabras que ahora toca soltar.</p>' +
      '<h3 class="learn-h-lg">Oscuridad, silencio y aire</h3>' +
      '<p>Son los tres cimientos. Ninguno exige comprar nada especial; casi todo se resuelve quitando en lugar de añadir.</p>' +
      '<ul>' +
      '<li><strong>Oscuridad.</strong> Apaga los pilotos de los aparatos o tápalos con cinta opaca. Si la farola de la calle ilumina tu ventana, una cortina gruesa o un antifaz de tela suave resuelven el problema. La penumbra completa ayuda al cuerpo a entender que el día ha terminado.</li>' +
      '<li><strong>Silencio.</strong> No siempre está a tu alcance, pero sí lograr que el ruido sea constante y no abrupto. Unos tapones de cera o un sonido suave y regular —un ventilador, una lluvia grabada a volumen bajo— disimulan los golpes sueltos que despiertan.</li>' +
      '<li><strong>Aire.</strong> Ventila un rato antes de acostarte, también en invierno. Un dormitorio fresco, más frío que cálido, y un aire que no huela a cena ni a encierro hacen el descanso más hondo.</li>' +
      '<li><strong>Orden mínimo.</strong> No se trata de perfección. Solo de que lo que ves desde la almohada no sea una lista de tareas: la ropa por doblar, el portátil abierto, los papeles del trabajo.</li>' +
      '</ul>' +
      teachTip('🌑', 'La prueba de la mano', 'Con la luz apagada y los ojos abiertos, levanta la mano delante de la cara. Si la distingues con nitidez, todavía entra demasiada luz en el cuarto.') +
      teachTip('🪟', 'Diez minutos de ventana', 'Abre la ventana mientras te lavas los dientes y ciérrala al volver. Es el gesto más barato para dormir en un aire limpio.') +
      teachTip('📵', 'La pantalla, lejos', 'Deja el teléfono fuera del alcance del brazo. Su luz y sus avisos tiran de ti hacia el día justo cuando intentas salir de él.') +
      '<h3 class="learn-h-lg">La cama como umbral</h3>' +
      '<p>Trata la cama como una puerta y no como un mueble para todo. Si en ella trabajas, comes, discutes o revisas el correo, tu mente la asocia con todo eso y llega allí en estado de alerta. Cuanto más la reserves para dormir, descansar y la intimidad, con más facilidad se abrirá la puerta cuando apoyes la cabeza.</p>' +
      '<p>Ayuda también cruzar ese umbral con un pequeño gesto, siempre el mismo: alisar la sábana con la palma, dejar un vaso de agua en la mesilla, sentarte en el borde y respirar tres veces antes de tumbarte. El gesto en sí importa poco. Lo que cuenta es la repetición, que con las semanas se convierte en una señal que el cuerpo reconoce antes que la cabeza.</p>' +
      teachPullquote('La cama no es el final del día: es el umbral de la otra mitad de tu vida.', 'var(--aqua)') +
      '<h3 class="learn-h-lg">El cuaderno y la intención</h3>' +
      '<p>El último elemento del lugar no es un objeto, aunque necesita uno. Deja al alcance de la mano un cuaderno abierto por una página en blanco y un lápiz —no se seca ni hay que destaparlo—, de modo que puedas anotar sin levantarte ni encender la lámpara del techo. Una luz pequeña y cálida es suficiente. Los sueños se deshacen en segundos cuando el cuerpo empieza a moverse; tener el cuaderno cerca es la diferencia entre una frase rescatada y un hueco.</p>' +
      '<p>Después, la intención. Ya acostado y a oscuras, formula en silencio una sola frase clara sobre lo que esperas de esta noche. Puede ser sencilla: «Esta noche recordaré mis sueños». Puede ser una pregunta: «¿Qué necesito ver sobre mi trabajo?». Puede ser un propósito más hondo: «Si sueño, me daré cuenta de que sueño». Repítela despacio, sin tensión, y luego suéltala como quien deja una barca en la corriente.</p>' +
      '<p>Por la mañana, antes de mover la cabeza, quédate quieto unos segundos y pregúntate qué había. Entonces escribe, aunque sea una palabra, un color o una sensación. Más tarde, con calma y un café delante, podrás pasarlo a tu diario.</p>' +
      teachTip('📓', 'El cuaderno, ya abierto', 'Déjalo abierto por la página del día con la fecha escrita. A las cuatro de la mañana, cualquier obstáculo pequeño se vuelve una excusa para no anotar.') +
      teachTip('✨', 'Una intención, no una lista', 'Elige una sola frase por noche. Tres propósitos a la vez se estorban entre sí y ninguno llega al fondo.')
  },
  {
    key: 'art-entre',
    title: 'En la orilla del sueño',
    sub: 'Las imágenes que llegan al dormirte son una puerta que puedes aprender a mirar.',
    body: teachBadge('Exploración', '--violet') +
      '<p>Hay un momento, cada noche, que casi nadie recuerda. Ya no estás del todo en la habitación, pero todavía no te has ido. Los pensamientos se aflojan y empiezan a moverse solos, como hojas sobre un estanque; una frase que no has pensado tú aparece entera en tu cabeza; detrás de los párpados se encienden manchas de color que poco a poco toman forma. Ese borde tiene nombre: <strong>hipnagogia</strong>, el paso de la vigilia al sueño. Su gemelo, al despertar, se llama <strong>hipnopompia</strong>. Son dos orillas del mismo río, y ambas pueden recorrerse con atención.</p>' +
      '<h3 class="learn-h-lg">Lo que aparece en la frontera</h3>' +
      '<p>Las imágenes del umbral no se parecen a las de un sueño completo. Son más breves, más sueltas, casi nunca tienen argumento. Cambian de una persona a otra, pero algunas formas se repiten tanto que conviene conocerlas para no sobresaltarse cuando llegan.</p>' +
      '<ul>' +
      '<li><strong>Luces y geometrías.</strong> Puntos, redes, espirales o mosaicos que se desplazan despacio sobre un fondo oscuro, a veces con colores sin equivalente en la vigilia.</li>' +
      '<li><strong>Rostros y escenas fugaces.</strong> Caras desconocidas de una nitidez asombrosa, un paisaje visto desde lo alto, una habitación que se abre un instante y se cierra.</li>' +
      '<li><strong>Voces y sonidos.</strong> Alguien pronuncia tu nombre, suena un timbre, se oye un retazo de conversación o de música. Puede ser tan claro que abras los ojos para comprobarlo.</li>' +
      '<li><strong>Sensaciones del cuerpo.</strong> Hundirse, flotar, mecerse, o la sacudida repentina de un tropiezo que te devuelve de golpe a la cama.</li>' +
      '</ul>' +
      '<p>Nada de esto es un aviso ni una rareza. Es la mente cambiando de idioma: deja de hablar con palabras ordenadas y empieza a hablar con imágenes. La mayoría de las noches cruzamos ese tramo tan deprisa que no dejamos constancia de él.</p>' +
      teachPullquote('En el umbral no hay nada que hacer: solo seguir mirando un poco más de lo que acostumbras.', 'var(--violet)') +
      '<h3 class="learn-h-lg">Quedarse en el borde</h3>' +
      '<p>El arte del umbral es un equilibrio delicado: lo bastante despierto para notar lo que pasa, lo bastante suelto para que siga pasando. Si te aferras a una imagen con demasiado interés, se enciende la mente que analiza y la imagen se apaga. Si te abandonas del todo, te duermes y no recuerdas nada. Entre ambas cosas hay un hilo fino de atención, como el de quien escucha una conversación en el cuarto de al lado sin intentar entrar.</p>' +
      '<p>Una manera de sostener ese hilo es apoyar la atención en algo muy simple —la respiración, el peso de las manos sobre el vientre— y dejar que las imágenes aparezcan en los márgenes, sin salir a buscarlas. Cuando llegue una, nómbrala por dentro con una palabra («escalera», «azul», «una mujer») y vuelve a la respiración. Ese gesto mínimo de nombrar deja una huella en la memoria sin interrumpir el descenso.</p>' +
      teachTip('💪', 'El brazo vigilante', 'Tumbado boca arriba, apoya el codo en el colchón y deja el antebrazo en vertical. Cuando te duermas, caerá y te despertará lo justo para recordar lo que estabas viendo.') +
      teachTip('🌀', 'Sin perseguir', 'Si una imagen se desvanece al mirarla, no vayas tras ella. Vuelve a la respiración y espera la siguiente; el umbral siempre trae más.') +
      teachTip('⏰', 'Mejor de madrugada', 'La frontera se deja observar con más facilidad en una siesta o al volver a dormirte tras un despertar nocturno que al acostarte rendido.') +
      '<h3 class="learn-h-lg">La orilla de la mañana</h3>' +
      '<p>Al despertar se abre la misma puerta en sentido contrario. Durante unos segundos el sueño sigue ahí, superpuesto a la habitación: oyes su última frase, sientes su temperatura. Es el momento más valioso para recordar, y el más frágil. No muevas la cabeza, no abras del todo los ojos, no pienses todavía en la agenda. Quédate en esa postura y recorre hacia atrás lo que veías, de la última escena a la primera, como quien recoge un sedal.</p>' +
      '<p>A veces, al despertar, el cuerpo tarda un instante en responder, y la sensación de no poder moverte asusta. Respira despacio, mueve primero un dedo y recuerda que es un estado pasajero de la frontera. Si se repite a menudo o te inquieta, coméntalo con un profesional de la salud.</p>' +
      '<p>Y cuando por fin te incorpores, escribe. Las imágenes del umbral, anotadas noche tras noche, forman con el tiempo un vocabulario propio: colores que vuelven, voces que insisten, la misma escalera vista desde ángulos distintos.</p>'
  },
  {
    key: 'for-yoga',
    title: 'Yoga del sueño',
    sub: 'Un camino por etapas para despertar dentro del sueño y mirar la vigilia con otros ojos.',
    body: teachBadge('Curso', '--luz') +
      '<p>Pasamos dormidos casi un tercio de la vida, y solemos tratar ese tiempo como un paréntesis en blanco. El yoga del sueño, práctica de larga historia en las tradiciones contemplativas del Tíbet, lo mira de otra manera: como un territorio que también puede cultivarse con atención. El curso de la Escuela Morvane recoge esa herencia con respeto y la acerca a una vida como la tuya, la de alguien que trabaja, duerme quizá en una ciudad ruidosa y apenas recuerda lo que sueña.</p>' +
      '<h3 class="learn-h-lg">Qué es el yoga del sueño</h3>' +
      '<p>Su propósito cabe en una frase: <strong>reconocer el sueño como sueño</strong> mientras ocurre. No busca solo el sueño lúcido por el gusto de volar o de cambiar el decorado, aunque eso también pueda suceder. Apunta a algo más sencillo y más hondo: darte cuenta, dentro del sueño, de que todo lo que aparece —los paisajes, las personas, tu propio cuerpo soñado— surge de la mente que sueña.</p>' +
      '<p>La práctica tiene una segunda mitad que se hace de día. Cuando aprendes a ver el sueño como sueño, empiezas a notar también la cualidad onírica de la vigilia: lo deprisa que cambian situaciones que creíamos firmes, lo mucho que nuestras emociones tiñen lo que llamamos realidad, la facilidad con que un recuerdo se altera cada vez que lo contamos. Nada de esto invita a negar el mundo, sino a habitarlo con más ligereza y menos apego.</p>' +
      '<p>En su tramo más avanzado, la tradición habla de la <em>Luz Clara</em>: la consciencia desnuda que permanece incluso en el sueño profundo, cuando ya no hay imágenes. El curso la presenta como horizonte, no como una meta que nadie pueda garantizarte.</p>' +
      teachPullquote('Quien reconoce el sueño dentro del sueño empieza a despertar también dentro del día.', 'var(--luz)') +
      '<h3 class="learn-h-lg">El recorrido, etapa por etapa</h3>' +
      '<p>El curso avanza en módulos sucesivos. Cada uno se apoya en el anterior y ninguno conviene saltárselo: la lucidez nocturna suele llegar como fruto de una atención sembrada de día, no como un truco aislado.</p>' +
      '<ul>' +
      '<li><strong>Primer módulo: recordar.</strong> El diario de sueños como cimiento de todo. Aprenderás a despertar despacio, a anotar sin juzgar y a reconocer tus señales oníricas: los lugares, personajes y situaciones que vuelven noche tras noche.</li>' +
      '<li><strong>Segundo módulo: la atención diurna.</strong> Pausas para preguntarte a lo largo del día si estás soñando, no como un reflejo mecánico sino con curiosidad verdadera, y ejercicios para contemplar la vigilia como un sueño.</li>' +
      '<li><strong>Tercer módulo: el paso a la noche.</strong> La postura y la respiración al acostarte, la visualización en el chakra de la garganta que propone la tradición, la intención antes de dormir y el tránsito consciente por el umbral.</li>' +
      '<li><strong>Cuarto módulo: la lucidez.</strong> Qué hacer cuando te das cuenta de que sueñas: estabilizar la escena, conservar la calma, observar sin apoderarte de lo que ves.</li>' +
      '<li><strong>Quinto módulo: transformar y soltar.</strong> Trabajar con el miedo dentro del sueño, atravesar las pesadillas en lugar de huir de ellas y asomarte al sueño sin imágenes.</li>' +
      '</ul>' +
      '<h3 class="learn-h-lg">Lo que te pide y a quién se dirige</h3>' +
      '<p>No hace falta experiencia previa en meditación, pero sí constancia. La práctica diurna ocupa poco tiempo y mucho cuidado: unos minutos sentado por la mañana, varias pausas de atención repartidas a lo largo de la jornada y la relectura de tu diario. La nocturna es el corazón del curso: el ritual al acostarte, la intención y, en algunas etapas, un despertar breve de madrugada para volver a dormirte con la atención encendida.</p>' +
      '<p>Está pensado para quien ya anota sus sueños y siente que puede ir más allá del recuerdo; para quien ha tenido algún sueño lúcido espontáneo y quiere entender qué le ocurrió; para quien medita y desea llevar su práctica a la noche. Y también para quien, sencillamente, sospecha que dormir es algo más que apagarse.</p>' +
      '<p>No es una terapia ni sustituye la atención médica. Si atraviesas un insomnio persistente o pesadillas que te desbordan, atiende eso primero con la ayuda adecuada: el yoga del sueño pide un descanso razonablemente estable como punto de partida.</p>' +
      teachTip('☀️', 'De día', 'Cada vez que algo te sorprenda, detente y pregúntate con sinceridad: «¿Estoy soñando?». Mira a tu alrededor antes de responder.') +
      teachTip('🌙', 'De noche', 'Acuéstate con un único propósito: reconocer el sueño. Si te despiertas de madrugada, renuévalo antes de volver a dormirte.') +
      teachTip('📓', 'Al despertar', 'Anota cada sueño, por breve que sea. A lo largo del curso, el diario es a la vez tu cuaderno de trabajo y tu mapa.') +
      teachTip('🤲', 'Con paciencia', 'La lucidez llega a su ritmo y a veces tarda meses. Lo que sí crece desde el principio es la atención, y con ella la textura de tus días.')
  }
]);

// Kept for the book chapters (trotaluna.js), which use the same blocks.

const ARTICLES = _ARTICLE_PAGES.filter((p) => p.key.startsWith('art-')).map((p) => ({ id: p.key, title: p.title, sub: p.sub }));
const TRAININGS = _ARTICLE_PAGES.filter((p) => p.key === 'for-yoga').map((p) => ({ id: p.key, title: p.title, sub: 'Curso · Escuela Morvane' }));
const LEARN = [..._FUNDAMENTALS, ..._ARTICLE_PAGES];

function learnByKey(key) {
  return LEARN.find((p) => p.key === key);
}

const TIPS = [
  ['Deja el diario en la mesilla', 'y escribe sin encender la luz fuerte: la imagen onírica se borra con la claridad del día.'],
  ['No te muevas al despertar', 'quédate unos segundos en la postura del sueño y deja que vuelva antes de levantarte.'],
  ['Siembra la intención', 'repite por la noche que recordarás tus sueños. La atención sigue a la intención.'],
  ['Anota el fragmento', 'aunque solo recuerdes una palabra o una sensación: el trozo tira del resto.'],
];

const MEDITATION = "Apaga la luz y deja el cuerpo pesado sobre la cama.\n\nRespira despacio por la nariz y deja que el aire llegue hasta el vientre. Nota cómo se eleva un poco al inspirar y cómo vuelve a bajar cuando lo sueltas, sin que tengas que hacer nada. Con cada espiración los hombros se aflojan, la mandíbula se suelta, las manos se abren. Esta noche no hay nada que conseguir. Solo este aire que entra fresco y sale tibio, una vez y otra.\n\nSi aparece un pensamiento, no lo sigas ni lo apartes. Míralo pasar como pasa una nube por detrás de la ventana: tiene su forma, su peso, y luego se aleja. Lo que quedó pendiente del día puede esperar hasta mañana; ahora no te pide nada. Cada vez que te descubras lejos, vuelve a la respiración con la misma suavidad con que se vuelve a casa.\n\nImagina que sostienes entre las manos una luz pequeña y cálida, no mayor que la llama de una vela. Delante de ti se abre una escalera que baja, suave, hacia un lugar tranquilo. No ves el final, y no hace falta: la luz alumbra solo el escalón siguiente, y eso basta. Vas a bajar despacio, un peldaño con cada respiración, contando hacia atrás desde diez.\n\nDiez, el primer escalón, y el cuerpo pesa un poco más. Nueve. Ocho, la luz tiembla y sigue contigo. Siete. Seis, los ruidos de fuera se quedan arriba, cada vez más lejos. Cinco. Cuatro, el aire es tibio y huele a noche. Tres. Dos, ya apenas sientes los escalones bajo los pies. Uno.\n\nAl pie de la escalera hay un umbral en penumbra y, más allá, el sueño. Deja la pequeña luz en el suelo, junto a la puerta: seguirá encendida cuando vuelvas. No tienes que cruzar; basta con dejarte llevar. Las imágenes llegan solas, mezcladas, sin orden, y tú ya no las sigues. Respiras lento, cada vez más lento… y descansas.";

// ---- Tabs and hub ------------------------------------------------------------

const ENS_TABS = [
  { key: 'esenciales', label: 'Esenciales', icon: '✦', sub: 'Niveles, tipos y elementos' },
  { key: 'basicas', label: 'Enseñanzas', icon: '📖', sub: 'Artículos y formación' },
  { key: 'trotaluna', label: 'Trotaluna entre sueños', icon: '🌙', sub: 'El libro, capítulo a capítulo' },
];

let ensenanzasTab = 'esenciales';

const HUB = [
  { section: 'Audios para soñar y meditar', items: [
    { id: 'sonidos', kind: 'sounds', title: 'Audios para soñar y meditar', sub: '3 binaurales · alpha, theta, delta' }] },
  { section: 'Fundamentos', items: [
    { id: 'recordar', kind: 'learn', title: 'Cómo recordar los sueños', sub: 'Despertar despacio y atrapar la imagen' },
    { id: 'tipos', kind: 'learn', title: 'Tipos de sueños', sub: 'Kármico, lúcido, luminoso y astral' },
    { id: 'elementos', kind: 'learn', title: 'Los cinco elementos', sub: 'A qué chakra llama cada sueño' },
    { id: 'ondas', kind: 'learn', title: 'Las ondas cerebrales', sub: 'De gamma a delta: por dónde viaja la consciencia' }] },
  { section: 'Enseñanzas', items: ARTICLES.map((a) => ({ ...a, kind: 'learn' })) },
  { section: 'Curso · Escuela Morvane', items: TRAININGS.map((t) => ({ ...t, kind: 'learn' })) },
  { section: 'Prácticas', items: [
    { id: 'meditacion', kind: 'med', title: 'Meditación para dormir profundo', sub: 'Guía para cruzar el umbral' }] },
];

const ENS_BASICAS_HIDDEN = new Set(['recordar', 'tipos', 'elementos', 'ondas', 'art-lugar', 'meditacion']);

function hubItem(id) {
  for (const section of HUB) {
    for (const item of section.items) if (item.id === id) return item;
  }
  return undefined;
}

function setEnsTab(k) {
  ensenanzasTab = k;
  renderEnsenanzas();
  ensScrollTop();
}

function ensScrollTop() {
  for (const id of ['ensenanzas', 'ensenanzas-main']) {
    const el = document.getElementById(id);
    if (el) el.scrollTo({ top: 0, behavior: 'instant' });
  }
}

function renderEnsTabs() {
  setHTML(document.getElementById('ens-tabs'), '<div class="ens-tab-row">' + ENS_TABS.map((t) =>
    '<button type="button" class="ens-tab" aria-pressed="' + (t.key === ensenanzasTab) + '" data-action="setEnsTab" ' + argsAttr(t.key) + '>' +
    '<span class="ens-tab-icon" aria-hidden="true">' + t.icon + '</span>' +
    '<span class="ens-tab-text"><span class="ens-tab-label">' + t.label + '</span><span class="ens-tab-sub">' + t.sub + '</span></span>' +
    '</button>').join('') + '</div>');
}

function renderEnsenanzas() {
  renderEnsTabs();
  const body = document.getElementById('ensenanzas-body');
  body.className = 'ens-scope-' + ensenanzasTab;
  if (ensenanzasTab === 'esenciales') renderEnsEsenciales();
  else if (ensenanzasTab === 'trotaluna') renderEnsTrotaluna();
  else renderEnsBasicas();
}

// A row that calls |fn| with |args| when chosen.
const _hubRow = (item, fn, ...args) =>
  '<button type="button" class="hub-item" data-action="' + fn + '" ' + argsAttr(...args) + '>' +
  '<span class="hub-item-text"><span class="hub-item-title">' + esc(item.title) + '</span>' +
  (item.sub ? '<span class="hub-item-sub">' + esc(item.sub) + '</span>' : '') + '</span>' +
  '<span class="hub-item-arrow" aria-hidden="true">›</span></button>';

const _hubSection = (title, rows) =>
  '<h3 class="hub-sec-title">' + esc(title) + '</h3><div class="hub-sec">' + rows.join('') + '</div>';

const ENS_LEVEL_CARDS = [
  { key: 'karmico', eyebrow: 'Nivel I', title: 'Kármicos', text: 'El espejo de la mente sin control: emociones y bloqueos.' },
  { key: 'lucido', eyebrow: 'Nivel II', title: 'Lúcidos', text: 'Consciencia dentro del sueño: dirigir y conocerse.' },
  { key: 'luminoso', eyebrow: 'Nivel III', title: 'Luminosos', text: 'Transformación, sanación y conexión con algo mayor.' },
];

function renderEnsEsenciales() {
  document.getElementById('ensenanzas-body').innerHTML =
    '<h2 class="ens-title">Esenciales</h2>' +
    '<p class="screen-note">Lo más consultado, a mano: los tres niveles del sueño, sus tipos, los cinco elementos y dónde están las enseñanzas completas.</p>' +
    '<h3 class="hub-sec-title">Los tres niveles</h3><div class="ens-ref-cards">' + ENS_LEVEL_CARDS.map((c) =>
      '<button type="button" class="ens-ref-card ' + c.key + '" data-action="openTrotalunaLevel" ' + argsAttr(c.key) + '>' +
      '<span class="ens-ref-dot" aria-hidden="true"></span><span class="ens-ref-eyebrow">' + c.eyebrow + '</span>' +
      '<span class="ens-ref-title">' + c.title + '</span><span class="ens-ref-text">' + c.text + '</span></button>').join('') + '</div>' +
    _hubSection('Tipos de sueños', [_hubRow({ title: 'Kármico, lúcido, luminoso y viaje astral', sub: 'El mapa completo del mundo onírico' }, 'openContent', 'tipos')]) +
    _hubSection('Los cinco elementos', [_hubRow({ title: 'A qué chakra llama cada sueño', sub: 'Paz, expansión, compasión, valentía y luz clara' }, 'openContent', 'elementos')]) +
    _hubSection('Enseñanzas', [
      _hubRow({ title: 'Artículos y formación', sub: ARTICLES.length + ' artículos · curso de la Escuela Morvane' }, 'setEnsTab', 'basicas'),
      _hubRow({ title: 'Trotaluna entre sueños', sub: 'El libro completo, organizado por nivel' }, 'setEnsTab', 'trotaluna')]) +
    '<h3 class="hub-sec-title">Consejos para soñar mejor</h3><div class="learn-body">' + tipsListHTML() + '</div>';
}

function tipsListHTML() {
  return teachBadge('Prácticas esenciales') + '<div class="tips-list">' + TIPS.map(([title, text], i) =>
    '<div class="tips-item"><span class="tips-n">' + (i + 1) + '</span><div><div class="tips-title">' + esc(title) + '</div>' +
    '<div class="tips-text">' + esc(text) + '</div></div></div>').join('') + '</div>';
}

function renderEnsBasicas() {
  const sections = HUB.map((s) => ({ ...s, items: s.items.filter((i) => !ENS_BASICAS_HIDDEN.has(i.id)) }))
    .filter((s) => s.items.length && !s.items.every((i) => i.kind === 'sounds'));
  document.getElementById('ensenanzas-body').innerHTML =
    '<h2 class="ens-title">Enseñanzas</h2>' +
    '<p class="screen-note">Artículos de profundidad, formación y filosofía del soñar consciente.</p>' +
    sections.map((s) => _hubSection(s.section, s.items.filter((i) => i.kind !== 'sounds')
      .map((i) => _hubRow(i, 'openContent', i.id)))).join('');
}

function openContent(id) {
  const item = hubItem(id);
  if (!item) return;
  if (item.kind === 'sounds') {
    go('audios');
    return;
  }
  renderEnsenanzaDetalle(item);
}

const _BACK_ICON = '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>';

// Shows a page in the teachings body, the screen shown and its button marked.
function renderEnsenanzaDetalle(item) {
  document.querySelectorAll('.screen').forEach((s) => s.classList.toggle('active', s.id === 'ensenanzas'));
  document.querySelectorAll('.tnav-btn').forEach((b) =>
    b.setAttribute('aria-current', b.dataset.screen === 'ensenanzas' ? 'true' : 'false'));
  renderEnsTabs();
  const body = document.getElementById('ensenanzas-body');
  body.className = 'ens-scope-' + ensenanzasTab;
  body.innerHTML = '<button type="button" class="ens-back" data-action="renderEnsenanzas">' + _BACK_ICON + 'Volver a enseñanzas</button>' +
    contentBody(item);
  ensScrollTop();
}

function contentBody(item) {
  const head = (title, sub) => '<h2 class="ens-page-title">' + esc(title) + '</h2>' + (sub ? '<p class="ens-page-sub">' + esc(sub) + '</p>' : '');
  if (item.kind === 'med') {
    const paragraphs = MEDITATION.split(/\n\s*\n/).map((p) => p.trim()).filter(Boolean);
    return head(item.title, 'Cierra los ojos. Deja que el cuerpo pese. Cruza el umbral.') +
      '<div class="learn-body">' + teachBadge('Meditación guiada') +
      '<div class="meditation">' + paragraphs.map((p) => '<p>' + esc(p) + '</p>').join('') + '</div></div>' + readOnHTML(null, _backToTab());
  }
  const page = learnByKey(item.id);
  if (!page) return head(item.title, item.sub) + '<p class="ens-missing">Contenido no disponible aún.</p>';
  return head(page.title, page.sub) + '<div class="learn-body">' + page.body + '</div>' + _learnWayOn(page.key);
}

// ---- The way on at the end of a page -------------------------------------------

// A page never ends in a dead end: it offers the next page of its series,
// when there is one, and the way back to the list it was opened from.
function readOnHTML(next, back) {
  const button = (cls, to, inner) => '<button type="button" class="' + cls + '" data-action="' + esc(to.action) + '" ' +
    argsAttr(...to.args) + '>' + inner + '</button>';
  return '<nav class="read-on" aria-label="Seguir leyendo">' +
    button('read-on-back', back, '‹ ' + esc(back.label)) +
    (next ? button('read-on-next', next, '<span class="read-on-label">' + esc(next.label) + '</span>' +
      '<span class="read-on-title">' + esc(next.title) + ' ›</span>') : '') + '</nav>';
}

// The series a reader walks through page by page: the fundamentals, then the
// articles followed by the course.
const _LEARN_SERIES = [
  ['recordar', 'tipos', 'elementos', 'ondas'],
  [...ARTICLES, ...TRAININGS].map((a) => a.id),
];

// Back to the index of the tab the page was opened from.
function _backToTab() {
  const tab = ENS_TABS.find((t) => t.key === ensenanzasTab) || ENS_TABS[0];
  return { action: 'renderEnsenanzas', args: [], label: 'Volver a ' + tab.label };
}

function _learnWayOn(key) {
  const series = _LEARN_SERIES.find((s) => s.includes(key)) || [];
  const page = learnByKey(series[series.indexOf(key) + 1]);
  return readOnHTML(page && { action: 'openContent', args: [page.key], label: 'Sigue leyendo', title: page.title }, _backToTab());
}

// ---- The quick reference ---------------------------------------------------------

const _QUICK_TYPES = [
  ['Kármico', '--rose', 'La mente vaga sin control por el subconsciente, recreando emociones del momento de vida actual. En estos sueños uno no sabe que está soñando.'],
  ['Lúcido', '--violet', 'Eres consciente de que estás soñando y puedes aprender, observar y ser consciente tanto de ti mismo como de tu entorno.'],
  ['Luminoso', '--ember-soft', 'Visión clara y trascendental. Sueños luminosos de transformación y conexión con el SER.'],
  ['Viaje astral', '--aqua', 'La conciencia se separa del cuerpo físico y se desplaza conscientemente.'],
];
// The five elements as the element records name them, so the panel and the
// pages beside it never disagree; the descriptions are the panel's own.
const _QUICK_ELEMENT_TEXTS = {
  paz: 'Sueños emocionales. En su aspecto negativo sientes angustia, en el aspecto luminoso sientes paz.',
  expansion: 'Sueños terrenales. En su aspecto negativo sientes estancamiento, en su aspecto luminoso sientes creatividad y poder de manifestación.',
  poder: 'Sueños sensitivos. En su aspecto negativo sientes impotencia y debilidad, en su aspecto luminoso sientes compasión y conexión.',
  ira: 'Sueños mentales. En su aspecto negativo sientes pánico, en su aspecto luminoso sientes superación y propósito.',
  luzclara: 'Sueños luminosos. En su aspecto negativo sientes inconsciencia, oscuridad; en su aspecto positivo sientes lucidez.',
};

const _inkOf = (cvar) => ({ '--rose': 'var(--rose-ink)', '--violet': 'var(--violet-ink)', '--ember-soft': 'var(--ember-ink)', '--aqua': 'var(--aqua-ink)' }[cvar] || 'var(' + cvar + '-ink)');

function ensQuickRefHTML() {
  const card = (name, cvar, text, where) =>
    '<div class="ens-quickref-card"><div class="ens-quickref-head"><span class="ens-quickref-dot" style="background:var(' + cvar + ');box-shadow:0 0 8px var(' + cvar + ')"></span>' +
    '<span class="ens-quickref-name" style="color:' + _inkOf(cvar) + '">' + esc(name) + '</span>' +
    (where ? '<span class="ens-quickref-where">' + esc(where) + '</span>' : '') + '</div>' +
    '<p class="ens-quickref-text">' + esc(text) + '</p></div>';
  return '<div class="ens-quickref-label">Tipos de sueño</div>' +
    _QUICK_TYPES.map(([n, c, t]) => card(n, c, t)).join('') +
    '<div class="ens-quickref-label">Los cinco elementos</div>' +
    TIPOS5.map((t) => card(t.name, t.cvar, _QUICK_ELEMENT_TEXTS[t.key] || '', t.element + ' · chakra ' + t.chakra)).join('');
}

function renderEnsenanzasSidebar() {
  setHTML(document.getElementById('ens-quickref'), ensQuickRefHTML());
  renderSidebarIntenciones();
}
